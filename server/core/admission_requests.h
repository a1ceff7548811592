#pragma once
// The senders whose key the Server does not know, each waiting on its session's thread for
// the user's answer, in the order they asked. A session asks and waits, reading nothing, so
// that TCP holds its peer back; the window lists what waits and answers, one request at a
// time or all at once when it goes away. An answer not given in time is a refusal.
//
// Thread rules: Ask on session threads, several at once; Waiting, Answer and Close on any
// thread (the window's). The changed function runs on the thread that made the change.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/core/mutex.h"

class AdmissionRequests {
public:
  enum class Answer {
    Once,      // this connection may send
    Always,    // and every later one with this key
    Refused,   // by the user
    TimedOut,  // nobody answered in time
    Closed,    // the Server is stopping, or was stopping when asked
    Crowded,   // MaxPerAddress requests from its address wait already: not even asked
    Gone,      // the sender left, having sent nothing, before an answer came
  };
  // Requests from one address that may wait at once, so that one machine that opens
  // connection after connection with new keys cannot take every greeting the Server has.
  static constexpr std::size_t MaxPerAddress = 4;

  // Who asks, as the log and the window show it.
  struct Sender {
    std::string name;         // the name its certificate gives, as it is
    std::string peer;         // "address:port"; requests are counted by the address
    std::string fingerprint;  // its key's, grouped for reading aloud
    bool operator==(const Sender&) const = default;
  };
  struct Request {
    std::uint64_t id = 0;
    Sender sender;
    bool operator==(const Request&) const = default;
  };

  // Told whenever a request comes or goes, so that the window can look at Waiting() again.
  using ChangedFunction = std::function<void()>;
  explicit AdmissionRequests(ChangedFunction changed = {});
  AdmissionRequests(const AdmissionRequests&) = delete;
  AdmissionRequests& operator=(const AdmissionRequests&) = delete;

  // Asked every GoneLook while a request waits, on the asking thread: the sender has left.
  using GoneFunction = std::function<bool()>;
  static constexpr std::chrono::milliseconds GoneLook{250};

  // Waits for the answer to `sender`, at most `limit`; a request whose sender is gone is
  // withdrawn, so that the window does not ask about a connection that is no more.
  [[nodiscard]] Answer Ask(const Sender& sender, std::chrono::milliseconds limit,
                           const GoneFunction& gone = {});
  // What waits now, oldest first.
  [[nodiscard]] std::vector<Request> Waiting() const;
  // Answers one request (Once, Always or Refused); nothing when it no longer waits.
  void Give(std::uint64_t id, Answer answer);
  // Every request waiting now and every later one is answered Closed at once, until Open.
  void Close();
  void Open();

private:
  void Changed() const;
  [[nodiscard]] std::size_t WaitingFrom(const std::string& peer) const REQUIRES(mutex_);

  const ChangedFunction changed_;
  mutable Mutex mutex_;
  CondVar answered_;
  std::uint64_t lastId_ GUARDED_BY(mutex_) = 0;
  // The requests in the order they came, with their answers once given.
  std::map<std::uint64_t, Sender> waiting_ GUARDED_BY(mutex_);
  std::map<std::uint64_t, Answer> answers_ GUARDED_BY(mutex_);
  bool closed_ GUARDED_BY(mutex_) = false;
};
