/*
 * Turns host and port texts into an IPv4 address and a port number. ResolveHost blocks the caller
 * in the resolver, while HostLookup runs the same query on a detached thread and lets the caller
 * wait for a limited time. The two sides share an Answer guarded by its mutex, and a global
 * counter bounds how many lookup threads run at once.
 */
#include "common/core/host_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/core/mutex.h"
#include "common/core/text.h"
#include "common/core/thread_start.h"

namespace {

// The C interfaces stop at a NUL byte, so a text holding one would be taken for its first
// part; such a text is no name and no address.
bool HoldsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::optional<in_addr> FirstAddressOf(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
    return std::nullopt;
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
  // The AF_INET hint makes this cast valid, and the address is copied out before owner frees the
  // list.
  return reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
}

std::optional<std::uint16_t> ServicePort(const std::string& name) {
  std::vector<char> scratch(1024);
  for (;;) {
    servent entry{};
    servent* found = nullptr;
    const int error =
        ::getservbyname_r(name.c_str(), nullptr, &entry, scratch.data(), scratch.size(), &found);
    // ERANGE means the scratch buffer was too small for the entry; it doubles from 1 KiB up to 1
    // MiB, after which the service counts as not found.
    if (error == ERANGE && scratch.size() < 1024 * 1024) {
      scratch.resize(scratch.size() * 2);
      continue;
    }
    if (error != 0 || found == nullptr) return std::nullopt;
    return ntohs(static_cast<std::uint16_t>(found->s_port));
  }
}

// A text the resolver is asked about; every other one has its answer in the text itself.
bool IsName(std::string_view host) {
  return !host.empty() && !HoldsNul(host) && !(host.front() >= '0' && host.front() <= '9');
}

// The answer for a text that is no name.
std::optional<in_addr> AddressInText(std::string_view host) {
  if (host.empty()) return in_addr{htonl(INADDR_ANY)};
  if (HoldsNul(host)) return std::nullopt;
  in_addr address{};
  if (::inet_pton(AF_INET, std::string(host).c_str(), &address) != 1) return std::nullopt;
  return address;
}

}  // namespace

std::optional<in_addr> ResolveHost(std::string_view host) {
  return IsName(host) ? FirstAddressOf(std::string(host)) : AddressInText(host);
}

// Owned jointly by the HostLookup and its thread, so it outlives whichever of them finishes first.
struct HostLookup::Answer {
  Mutex mutex;
  CondVar arrived;
  bool ready GUARDED_BY(mutex) = false;
  std::optional<in_addr> address GUARDED_BY(mutex);
};

namespace {

std::atomic<int> lookupThreads{0};

// One of the MaxThreads places for a lookup thread; false when all are taken.
bool TakeThreadPlace() {
  int running = lookupThreads.load();
  // A failed exchange reloads running, so the limit is tested again against the fresh count and
  // two threads cannot both take the last place.
  do {
    if (running >= HostLookup::MaxThreads) return false;
  } while (!lookupThreads.compare_exchange_weak(running, running + 1));
  return true;
}

}  // namespace

HostLookup::HostLookup(std::string_view host) : answer_(std::make_shared<Answer>()) {
  if (!IsName(host)) {
    const MutexLock lock(answer_->mutex);
    answer_->address = AddressInText(host);
    answer_->ready = true;
    return;
  }
  refused_ = !TakeThreadPlace();
  if (refused_) return;
  // The lambda captures its own copies of the pointer and the name and never this, because the
  // HostLookup may be gone before the resolver returns.
  StatusOr<std::thread> started = StartThread([answer = answer_, name = std::string(host)] {
    const std::optional<in_addr> address = FirstAddressOf(name);
    {
      const MutexLock lock(answer->mutex);
      answer->address = address;
      answer->ready = true;
    }
    answer->arrived.NotifyAll();
    --lookupThreads;
  });
  if (!started.IsOk()) {
    // The thread that would have given the place back never ran, so it is returned here.
    --lookupThreads;
    threadFailure_ = started.GetStatus();
    return;
  }
  started.Value().detach();
}

bool HostLookup::WaitFor(std::optional<std::chrono::milliseconds> time) {
  using Clock = std::chrono::steady_clock;
  Answer& answer = *answer_;
  const MutexLock lock(answer.mutex);
  // The deadline is fixed once, so wakeups that come before the answer do not lengthen the total
  // wait.
  const std::optional<Clock::time_point> deadline =
      time ? std::optional(Clock::now() + *time) : std::nullopt;
  while (!answer.ready) {
    if (!deadline) {
      answer.arrived.Wait(answer.mutex);
      continue;
    }
    const Clock::duration left = *deadline - Clock::now();
    if (left <= Clock::duration::zero()) return false;
    (void)answer.arrived.WaitFor(answer.mutex, left);
  }
  return true;
}

std::optional<in_addr> HostLookup::Address() const {
  const MutexLock lock(answer_->mutex);
  return answer_->address;
}

StatusOr<std::uint16_t> ResolvePort(std::string_view port) {
  if (port.empty()) return std::uint16_t{0};
  if (!HoldsNul(port))
    if (const std::optional<std::uint16_t> service = ServicePort(std::string(port)))
      return *service;
  const StatusOr<std::int32_t> number = ParseInt32(port);
  if (!number.IsOk()) return number.GetStatus();
  // Keeps the low 16 bits, so a number outside the port range wraps: 65616 gives 80 and -1 gives
  // 65535.
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(number.Value()) & 0xFFFFu);
}
