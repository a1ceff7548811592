/*
 * Runs the browse between Start and Stop and passes what comes and goes to one model, shared by
 * all runs.
 */
#include "client/found_servers_browser.h"

#include <QLineEdit>

#include "client/found_servers_model.h"
#include "client/server_completer.h"

FoundServersBrowser::FoundServersBrowser(QLineEdit* hostBox, QLineEdit* portBox)
    : servers_(new FoundServersModel(hostBox->window())) {
  new ServerCompleter(servers_, hostBox, portBox);
}

void FoundServersBrowser::Start() {
  // The callbacks capture the model instead of this; as the context of the queued calls, its
  // destruction drops those still pending.
  FoundServersModel* servers = servers_;
  browser_ = std::make_unique<ServiceBrowser>(
      [servers](const FoundServer& found) {
        QMetaObject::invokeMethod(
            servers, [servers, found] { servers->Add(found); }, Qt::QueuedConnection);
      },
      [servers](const ServiceKey& key) {
        QMetaObject::invokeMethod(
            servers, [servers, key] { servers->Remove(key); }, Qt::QueuedConnection);
      });
}

// Rows found so far stay in the model, and calls already queued still reach it.
void FoundServersBrowser::Stop() { browser_.reset(); }
