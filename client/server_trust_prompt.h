#pragma once
// The question on the first encrypted connect to a Server whose key the Client has not
// pinned: the name it gives, where it is, and its key in groups, for the user to compare
// with the key the Server's own window shows before anything is sent. Window thread only.
#include <QString>

#include <functional>

class QWidget;

struct TrustQuestion {
  // The name the Server's certificate gives, as it gives it.
  QString name;
  // "host:port" as typed.
  QString endpoint;
  // Fingerprint::Grouped.
  QString key;
};

// Whether the user trusts the Server; the window's seam for tests.
using TrustPromptFunction = std::function<bool(QWidget* parent, const TrustQuestion& question)>;

// A modal question with Trust and Cancel, Cancel the default. On a platform that draws
// nothing, where nobody could answer, the answer is no.
[[nodiscard]] bool AskTrustInDialog(QWidget* parent, const TrustQuestion& question);
