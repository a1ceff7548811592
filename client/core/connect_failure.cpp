/*
 * Puts the end of a connect into one sentence for the user. ConnectFailureText takes its reason
 * from Why and gives no text when Why has none; the texts for a failed handshake and a changed key
 * are built without it, as their callers already know what happened.
 */
#include "client/core/connect_failure.h"

#include <cctype>

#include "client/core/client_log_texts.h"
#include "common/core/host_lookup.h"

namespace {

// Whole seconds as seconds, anything else in milliseconds.
std::string Duration(std::chrono::milliseconds time) {
  // 10000 ms gives "10 s", 1500 ms gives "1500 ms".
  if (time.count() % 1000 == 0) return std::to_string(time.count() / 1000) + " s";
  return std::to_string(time.count()) + " ms";
}

// The system's text of an error, as the end of a sentence.
std::string Lowered(std::string text) {
  // The cast is needed because tolower is undefined for a negative char, which a byte beyond ASCII
  // can be. An empty text has no front to change.
  if (!text.empty()) text.front() = char(std::tolower(static_cast<unsigned char>(text.front())));
  return text;
}

std::optional<std::string> Why(const ConnectResult& result, std::chrono::milliseconds limit) {
  switch (result.outcome) {
    case ConnectOutcome::Connected:
    case ConnectOutcome::Cancelled:
    // The error box says what is wrong with the port.
    case ConnectOutcome::BadPort:
      return std::nullopt;
    case ConnectOutcome::NoAddress:
      return "unknown host";
    case ConnectOutcome::Failed:
      return Lowered(result.failure.Message());
    case ConnectOutcome::TimedOut:
      return "no answer within " + Duration(limit);
    case ConnectOutcome::LookupsBusy:
      return "the lookups of " + std::to_string(HostLookup::MaxThreads) +
             " earlier host names have not ended yet; try again in a few seconds";
  }
  // Reached only by a value that no case names; it counts as nothing to tell.
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ConnectFailureText(const ConnectResult& result, std::string_view host,
                                              std::string_view port,
                                              std::chrono::milliseconds limit) {
  const std::optional<std::string> why = Why(result, limit);
  if (!why) return std::nullopt;
  return "No server at " + std::string(host) + ":" + std::string(port) + ": " + *why;
}

std::string NoEncryptedServerText(std::string_view host, std::string_view port,
                                  const Status& failure, std::chrono::milliseconds limit) {
  // A timeout is told by the limit, not by the failure's own message: with 10000 ms the sentence
  // holds " (no answer within 10 s)".
  const std::string why =
      failure.IsTimedOut() ? "no answer within " + Duration(limit) : failure.Message();
  // The conditional needs its parentheses, since + binds tighter than ?:.
  return "No encrypted server at " + std::string(host) + ":" + std::string(port) +
         ": it did not answer the handshake" + (why.empty() ? "" : " (" + why + ")") +
         "; turn the lock off to send in plain";
}

std::string KeyChangedText(std::string_view host, std::string_view port, std::string_view key) {
  const std::string endpoint = std::string(host) + ":" + std::string(port);
  // The menu entry is quoted from the shared constant, so a change to its wording reaches this
  // text too.
  return "The key of the Server at " + endpoint +
         " has changed; nothing was sent. Its key is now " + std::string(key) +
         ", not the one trusted before. If its owner made a new one, choose \"" +
         client_log::ForgetKeyOf + endpoint + "\" in the Host box's menu, then connect again";
}
