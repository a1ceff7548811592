#pragma once
// The Servers that announce themselves on the local network, offered by the host box's
// completer (ServerCompleter over FoundServersModel) while browsing runs: what Avahi finds on
// its own thread reaches the list through queued calls. Window thread only.
#include <memory>

#include "common/dnssd/service_browser.h"

class FoundServersModel;
class QLineEdit;

class FoundServersBrowser {
public:
  // The list is a child of the host box's window, the completer of the box; the boxes must
  // outlive this object.
  FoundServersBrowser(QLineEdit* hostBox, QLineEdit* portBox);

  // What has been found so far.
  [[nodiscard]] FoundServersModel& Servers() const { return *servers_; }

  void Start();
  // Ends the browse, and waits for Avahi's thread to end.
  void Stop();

private:
  FoundServersModel* servers_;
  std::unique_ptr<ServiceBrowser> browser_;
};
