#pragma once
// Two test hosts in network namespaces of this process's own, joined by one veth pair with a
// rate limit on both ends: a sender at SenderAddress and a receiver at ReceiverAddress. The
// link can be made dark (every packet dropped on arrival, both ways) and lit again, as a
// Wi-Fi link that drops out does. The addresses exist only inside the two namespaces.
//
// Needs root and iproute2, tc and nftables; Built() is false with the reason in Failure()
// where any is missing. Removes both namespaces when it goes.
#include <functional>
#include <string>
#include <vector>

#include "common/core/unique_fd.h"

class NamespaceLink {
public:
  static constexpr const char* SenderAddress = "10.213.0.1";
  static constexpr const char* ReceiverAddress = "10.213.0.2";
  enum class Host { Sender, Receiver };

  // rate as tc takes it ("10mbit").
  explicit NamespaceLink(const std::string& rate);
  ~NamespaceLink();
  NamespaceLink(const NamespaceLink&) = delete;
  NamespaceLink& operator=(const NamespaceLink&) = delete;

  [[nodiscard]] bool Built() const { return built_; }
  [[nodiscard]] const std::string& Failure() const { return failure_; }

  // Runs `work` on a thread of its own that has entered the host's namespace, and waits for
  // it; false, without running it, when the namespace could not be entered. Sockets made
  // there stay in that namespace whichever thread then uses them.
  [[nodiscard]] bool RunIn(Host host, const std::function<void()>& work) const;
  // Drops every packet that arrives on either end, or stops doing so; false when nft failed.
  [[nodiscard]] bool SetDark(bool dark) const;

private:
  [[nodiscard]] std::string Name(Host host) const;
  // Runs a command of Build's, noting the first that fails.
  bool Run(const std::vector<std::string>& command);
  bool Build(const std::string& rate);

  std::string prefix_;
  bool built_ = false;
  std::string failure_;
};
