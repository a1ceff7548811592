/*
 * Swaps the error box's presenter for a recording lambda and keeps the previous one until
 * destruction, so nested recorders must go in the reverse order of their making.
 */
#include "tests/support/error_box_recorder.h"

#include <utility>

ErrorBoxRecorder::ErrorBoxRecorder(Lines& texts, std::function<void()> shown)
    : previous_(
          ErrorBox::SetPresenter([&texts, shown = std::move(shown)](QWidget*, const QString& text) {
            texts.push_back(text.toStdString());
            if (shown) shown();
          })) {}

ErrorBoxRecorder::~ErrorBoxRecorder() { ErrorBox::SetPresenter(std::move(previous_)); }
