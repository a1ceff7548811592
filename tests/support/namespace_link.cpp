/*
 * Builds and controls the link by running ip, tc and nft as child processes and judging them by
 * their exit codes. The constructor checks for root, then Build runs its commands in order and
 * stops at the first failure, whose text stays in failure_. RunIn and SetDark rely on what Build
 * made, so call them only once Built() is true. The namespace names hold the process id, which
 * keeps test processes apart but allows only one such object at a time in each.
 */
#include "tests/support/namespace_link.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "tests/support/piped_child.h"

namespace {

// The command's exit code, or -1 when it could not be started or did not end in time.
int ExitCodeOf(const std::vector<std::string>& command) {
  PipedChild child(command, {});
  if (!child.Started()) return -1;
  return child.CloseAndWait(10'000);
}

std::string Joined(const std::vector<std::string>& command) {
  std::string text;
  for (const std::string& word : command) text += (text.empty() ? "" : " ") + word;
  return text;
}

constexpr const char* Table = "linktest";

}  // namespace

NamespaceLink::NamespaceLink(const std::string& rate) : prefix_("lt" + std::to_string(::getpid())) {
  if (::geteuid() != 0) {
    failure_ = "network namespaces need root";
    return;
  }
  built_ = Build(rate);
}

NamespaceLink::~NamespaceLink() {
  // Exit codes are ignored, since Build may have stopped before either namespace existed. The veth
  // pair needs no removal of its own: it goes with the namespaces.
  for (Host host : {Host::Sender, Host::Receiver}) ExitCodeOf({"ip", "netns", "del", Name(host)});
}

std::string NamespaceLink::Name(Host host) const {
  // In process 1234 the names are "lt1234-send" and "lt1234-recv".
  return prefix_ + (host == Host::Sender ? "-send" : "-recv");
}

bool NamespaceLink::Run(const std::vector<std::string>& command) {
  const int code = ExitCodeOf(command);
  if (code == 0) return true;
  failure_ =
      "`" + Joined(command) + "` " +
      (code < 0 ? "could not run (is it installed?)" : "failed with " + std::to_string(code));
  return false;
}

// Each end limits what it sends, with a queue of about 50 ms at the rate, as a link's own
// buffer would; an input chain on each end drops all while the link is dark.
bool NamespaceLink::Build(const std::string& rate) {
  const std::string sender = Name(Host::Sender), receiver = Name(Host::Receiver);
  if (!Run({"ip", "netns", "add", sender}) || !Run({"ip", "netns", "add", receiver})) return false;
  // Needs both namespaces, as the peer is created directly in the receiver's. Both ends can be
  // called lt0 because each namespace has its own interface names.
  if (!Run({"ip", "-n", sender, "link", "add", "lt0", "type", "veth", "peer", "name", "lt0",
            "netns", receiver}))
    return false;
  const struct {
    std::string ns;
    const char* address;
  } ends[] = {{sender, SenderAddress}, {receiver, ReceiverAddress}};
  // The /24 puts both addresses in one subnet, so no route has to be added. The chain starts
  // without rules and accepts, so the link begins lit.
  for (const auto& end : ends) {
    if (!Run({"ip", "-n", end.ns, "addr", "add", std::string(end.address) + "/24", "dev", "lt0"}) ||
        !Run({"ip", "-n", end.ns, "link", "set", "lt0", "up"}) ||
        !Run({"ip", "-n", end.ns, "link", "set", "lo", "up"}) ||
        !Run({"ip", "netns", "exec", end.ns, "tc", "qdisc", "add", "dev", "lt0", "root", "tbf",
              "rate", rate, "burst", "32kbit", "latency", "50ms"}) ||
        !Run({"ip", "netns", "exec", end.ns, "nft", "add", "table", "inet", Table}) ||
        !Run({"ip", "netns", "exec", end.ns, "nft", "add", "chain", "inet", Table, "in",
              "{ type filter hook input priority 0; policy accept; }"}))
      return false;
  }
  return true;
}

bool NamespaceLink::RunIn(Host host, const std::function<void()>& work) const {
  const std::string path = "/run/netns/" + Name(host);
  bool entered = false;
  // setns changes the network namespace of the calling thread only, so a thread of its own leaves
  // the caller where it was. An exception that escapes `work` would end the program.
  std::thread inside([&] {
    const UniqueFd ns(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    entered = ns.Valid() && ::setns(ns.Get(), CLONE_NEWNET) == 0;
    if (entered) work();
  });
  inside.join();
  return entered;
}

bool NamespaceLink::SetDark(bool dark) const {
  bool done = true;
  for (Host host : {Host::Sender, Host::Receiver}) {
    std::vector<std::string> command = {"ip", "netns", "exec", Name(host), "nft"};
    if (dark)
      command.insert(command.end(), {"add", "rule", "inet", Table, "in", "iifname", "lt0", "drop"});
    else command.insert(command.end(), {"flush", "chain", "inet", Table, "in"});
    // The command stands left of &&, so the second end is still switched when the first fails.
    // Going dark twice adds a second rule; one flush removes both.
    done = ExitCodeOf(command) == 0 && done;
  }
  return done;
}
