/*
 * Runs a function in a forked child whose host lookups go to a name server that is silent or
 * absent. The parent writes the resolver's configuration into a temporary directory and forks; the
 * child moves into its own namespaces, mounts that configuration over the system's, runs the
 * function and sends its text back through a socket pair. The parent reads the text, ends and
 * reaps the child, and uses its exit status to tell a refused setup from a body that failed.
 */
#include "tests/support/private_name_server.h"

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "common/core/ipv4_address.h"
#include "common/core/unique_fd.h"
#include "tests/support/hang_guard.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_dir.h"

namespace {

// The child's exit status when its namespaces or mounts could not be made.
constexpr int CannotIsolate = 77;

// A new network namespace starts with its loopback down. The flags are read first so that IFF_UP
// is added to those already set.
bool BringLoopbackUp() {
  const UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (!fd.Valid() || ::ioctl(fd.Get(), SIOCGIFFLAGS, &request) != 0) return false;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  return ::ioctl(fd.Get(), SIOCSIFFLAGS, &request) == 0;
}

bool MountOver(const std::filesystem::path& file, const char* target) {
  return ::mount(file.c_str(), target, nullptr, MS_BIND, nullptr) == 0;
}

// A socket on the name server's port that reads nothing and answers nothing.
UniqueFd SilentServer() {
  // Bound but never read: the queries are taken in without an answer, whereas an unbound port
  // would have them refused at once.
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const Ipv4Address address = Ipv4Address::Loopback(53);
  if (!fd.Valid() || ::bind(fd.Get(), address.Raw(), address.Size()) != 0) return UniqueFd();
  return fd;
}

// In the child: its own namespaces, the configuration mounted over the system's.
bool Isolate(const TempDir& config, NameServer server, UniqueFd& silent) {
  // The order matters: the mounts are made private only inside the new mount namespace, and before
  // the two bind mounts, so that these do not spread to the rest of the system.
  if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 || !BringLoopbackUp() ||
      !MountOver(config.Path() / "resolv.conf", "/etc/resolv.conf") ||
      !MountOver(config.Path() / "nsswitch.conf", "/etc/nsswitch.conf"))
    return false;
  // Opened after unshare, so that the port is taken in the child's own network namespace and not
  // in the system's.
  if (server == NameServer::Silent) silent = SilentServer();
  return server == NameServer::Absent || silent.Valid();
}

[[noreturn]] void RunChild(const TempDir& config, NameServer server,
                           const std::function<std::string()>& body, UniqueFd out) {
  // Held here so that the silent server's socket stays open while body runs.
  UniqueFd silent;
  if (!Isolate(config, server, silent)) ::_exit(CannotIsolate);
  std::string text;
  try {
    text = body();
  } catch (const std::exception& error) {
    text = std::string("raised: ") + error.what();
  }
  // Leaving through _exit runs no destructors, so the child does not remove the temporary
  // directory that the parent still owns.
  const bool written = WriteAll(out.Get(), text);
  ::_exit(written ? 0 : 1);
}

}  // namespace

std::optional<std::string> RunWithNameServer(NameServer server,
                                             const std::function<std::string()>& body,
                                             int resolverTimeoutSeconds) {
  const TempDir config;
  // With a single attempt and a single server, the time-out alone sets how long a query waits.
  WriteFile(config.Path() / "resolv.conf",
            "nameserver 127.0.0.1\noptions timeout:" + std::to_string(resolverTimeoutSeconds) +
                " attempts:1\n");
  WriteFile(config.Path() / "nsswitch.conf", "hosts: files dns\n");
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return std::nullopt;
  UniqueFd in(ends[0]);
  UniqueFd out(ends[1]);
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) RunChild(config, server, body, std::move(out));
  // The parent's copy of the writing end has to go, as the stream ends only when no copy is left
  // open.
  out.Reset();
  std::string text =
      ReadAll(in.Get(), static_cast<int>(std::chrono::milliseconds(HangLimit).count()));
  ::kill(child, SIGKILL);  // nothing to a child that has ended; ends one that hangs
  int status = 0;
  ::waitpid(child, &status, 0);
  // Checked first, so that a refused setup becomes nullopt and not a failure text.
  if (WIFEXITED(status) && WEXITSTATUS(status) == CannotIsolate) return std::nullopt;
  // What the child sent before it was killed or crashed stays in front of this note.
  if (WIFSIGNALED(status)) text += " (the child hung or crashed)";
  else if (WEXITSTATUS(status) != 0) text += " (the child could not report)";
  return text;
}
