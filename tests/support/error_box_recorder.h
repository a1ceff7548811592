#pragma once
// Stands in for the error box while alive: a window test reads what the box would have shown
// instead of waiting on a modal dialog. The window's thread only.
#include <functional>

#include "common/ui/error_box.h"
#include "tests/support/messages.h"

class ErrorBoxRecorder {
public:
  // Appends the text of each box to `texts`, which must outlive the recorder, and then runs
  // `shown` (when given) while the box would be up, for a test that looks at the window then.
  explicit ErrorBoxRecorder(Lines& texts, std::function<void()> shown = {});
  // The presenter that was there before comes back.
  ~ErrorBoxRecorder();
  ErrorBoxRecorder(const ErrorBoxRecorder&) = delete;
  ErrorBoxRecorder& operator=(const ErrorBoxRecorder&) = delete;

private:
  ErrorBox::Presenter previous_;
};
