/*
 * Composes the expected wire bytes and log lines out of small blocks. On the wire each header line
 * ends in CRLF; in the logs a block is a vector of lines, and Join lays blocks end to end in the
 * order given. The functions for received messages take text already as shown and put plain quotes
 * around it, while those for sent files take the raw name and pass it through Quoted.
 */
#include "tests/support/messages.h"

#include "common/core/text.h"

std::string LineMessage(std::string_view text) { return "line\r\n" + std::string(text) + "\r\n"; }

std::string FileMessageHeader(std::string_view name, std::string_view sizeLine) {
  return "file\r\n" + std::string(name) + "\r\n" + std::string(sizeLine) + "\r\n";
}

std::string FileMessageHeader(std::string_view name, std::size_t size) {
  return FileMessageHeader(name, std::to_string(size));
}

// The content follows the size line with nothing after it, so only the size marks its end: "a.txt"
// with "hello" gives "file\r\na.txt\r\n5\r\nhello".
std::string FileMessage(std::string_view name, std::string_view content) {
  return FileMessageHeader(name, content.size()) + std::string(content);
}

std::string AcceptLine(const std::string& peer) { return "<Accept> from " + peer; }

std::string DisconnectLine(const std::string& peer) { return peer + " disconected."; }

Lines SessionLog(const std::string& peer, std::initializer_list<Lines> blocks) {
  // Without blocks this leaves just the accept and disconnect lines.
  return Join({{AcceptLine(peer)}, Join(blocks), {DisconnectLine(peer)}});
}

Lines AcceptedMarkerLog(const std::string& shownMarker) {
  return {OpenBlock, "| Accepted marker: '" + shownMarker + "'"};
}

Lines ReceivedLineLog(const std::string& shownText, std::size_t bytes, std::size_t length) {
  return Join(
      {AcceptedMarkerLog("line"),
       {"| Received line: '" + shownText + "'", "| Received bytes: " + std::to_string(bytes),
        "| Received length: " + std::to_string(length), CloseBlock}});
}

Lines ReceivedFileHeaderLog(const std::string& shownName, const std::string& shownSize) {
  return Join(
      {AcceptedMarkerLog("file"),
       {"| File name: '" + shownName + "'", "| File size: '" + shownSize + "'", "| Receiving..."}});
}

Lines ReceivedFileEndLog(const std::string& shownName) {
  return {"| File '" + shownName + "' received", CloseBlock};
}

Lines ReceivedFileLog(const std::string& shownName, const std::string& shownSize) {
  return Join({ReceivedFileHeaderLog(shownName, shownSize), ReceivedFileEndLog(shownName)});
}

Lines SentFileHeaderLog(const std::string& name, std::size_t size) {
  const std::string sizeText = std::to_string(size);
  // The marker is quoted as one string after joining: for "a.txt" of 5 bytes, Quoted receives
  // "file:a.txt:5".
  return {OpenBlock, "| Send marker string " + Quoted("file:" + name + ":" + sizeText),
          "| File name: " + Quoted(name), "| File size: " + Quoted(sizeText), "| Sending..."};
}

Lines SentFileEndLog(const std::string& name) {
  return {"| File " + Quoted(name) + " sent", CloseBlock};
}

Lines Join(std::initializer_list<Lines> parts) {
  Lines joined;
  for (const Lines& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}
