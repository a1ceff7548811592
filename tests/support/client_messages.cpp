/*
 * Builds a file's expected wire header and log lines from strings alone; no file is opened, so the
 * name and size are whatever the test passes.
 */
#include "client_messages.h"

#include "logline.h"
#include "text.h"

// FileMessageHeader("a.txt", 5) gives "file\r\na.txt\r\n5\r\n".
std::string FileMessageHeader(const std::string& name, std::size_t size) {
  return "file\r\n" + name + "\r\n" + std::to_string(size) + "\r\n";
}

std::vector<std::string> FileHeaderLog(const std::string& name, std::size_t size) {
  const std::string sizeText = std::to_string(size);
  return {std::string(BlockOpen), "| Send marker string " + Quoted("file:" + name + ":" + sizeText),
          "| File name: " + Quoted(name), "| File size: " + Quoted(sizeText), "| Sending..."};
}

std::vector<std::string> FileSentLog(const std::string& name) {
  return {"| File " + Quoted(name) + " sent", std::string(BlockClose)};
}
