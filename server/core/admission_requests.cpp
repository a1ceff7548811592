/*
 * Blocks each asking session thread until its request is answered, closed, abandoned or out of
 * time. Ask files the request under a rising id, announces it and sleeps on a condition variable
 * shared by all askers; Give and Close change the state under mutex_ and wake them. Ask itself
 * removes its request and any answer to it, then announces again.
 */
#include "server/core/admission_requests.h"

#include <algorithm>
#include <string_view>
#include <utility>

AdmissionRequests::AdmissionRequests(ChangedFunction changed) : changed_(std::move(changed)) {}

AdmissionRequests::Answer AdmissionRequests::Ask(const Sender& sender,
                                                 std::chrono::milliseconds limit,
                                                 const GoneFunction& gone) {
  // Fixed once, so that repeated wakeups do not stretch the limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::uint64_t id = 0;
  Answer answer = Answer::TimedOut;
  {
    const MutexLock lock(mutex_);
    if (closed_) return Answer::Closed;
    if (WaitingFrom(sender.peer) >= MaxPerAddress) return Answer::Crowded;
    id = ++lastId_;
    waiting_.emplace(id, sender);
  }
  // Called without mutex_, since the function may call Waiting(), which locks it.
  Changed();
  {
    const MutexLock lock(mutex_);
    bool left = false;
    while (!answers_.contains(id) && !closed_) {
      const auto remaining = deadline - std::chrono::steady_clock::now();
      if (remaining <= std::chrono::steady_clock::duration::zero()) break;
      if (!gone) {
        (void)answered_.WaitFor(mutex_, remaining);
        continue;
      }
      // A limit of 600 ms is waited as 250, 250 and 100; gone() runs with mutex_ held, so a slow
      // one delays whoever needs the lock.
      if (!answered_.WaitFor(mutex_,
                             std::min<std::chrono::steady_clock::duration>(remaining, GoneLook)) &&
          gone()) {
        left = true;
        break;
      }
    }
    // Looked for first, so an answer given just as time ran out or the requests closed still
    // counts.
    if (const auto given = answers_.find(id); given != answers_.end()) {
      answer = given->second;
      answers_.erase(given);
    } else if (closed_) {
      answer = Answer::Closed;
    } else if (left) {
      answer = Answer::Gone;
    }
    waiting_.erase(id);
  }
  Changed();
  return answer;
}

// An address is what comes before the port's colon.
std::size_t AdmissionRequests::WaitingFrom(const std::string& peer) const {
  const std::string_view address = std::string_view(peer).substr(0, peer.rfind(':'));
  std::size_t count = 0;
  for (const auto& [id, sender] : waiting_)
    if (std::string_view(sender.peer).substr(0, sender.peer.rfind(':')) == address) ++count;
  return count;
}

std::vector<AdmissionRequests::Request> AdmissionRequests::Waiting() const {
  const MutexLock lock(mutex_);
  std::vector<Request> waiting;
  for (const auto& [id, sender] : waiting_)
    if (!answers_.contains(id)) waiting.push_back({id, sender});
  return waiting;
}

void AdmissionRequests::Give(std::uint64_t id, Answer answer) {
  {
    const MutexLock lock(mutex_);
    // The first answer stands, and one for a withdrawn request would stay in answers_ for good.
    if (!waiting_.contains(id) || answers_.contains(id)) return;
    answers_.emplace(id, answer);
  }
  // Waking a single asker might wake one whose request was not answered.
  answered_.NotifyAll();
}

void AdmissionRequests::Close() {
  {
    const MutexLock lock(mutex_);
    closed_ = true;
  }
  answered_.NotifyAll();
}

void AdmissionRequests::Open() {
  const MutexLock lock(mutex_);
  closed_ = false;
}

void AdmissionRequests::Changed() const {
  if (changed_) changed_();
}
