/*
 * Checks the line ConnectFailureText makes of a connect's result, the host and port as text and
 * the time limit, against a table with a row for each outcome and kind of error. An outcome that
 * is no failure must give nullopt, not an empty text.
 */
#include "client/core/connect_failure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// What the user reads of each way a connect can end, with the host and port as typed.
TEST(ConnectFailureTextTest, SaysWhyForEveryFailureAndNothingOtherwise) {
  struct Case {
    const char* name;
    ConnectResult result;
    // Shows only in the text of a timeout, where 10s reads "10 s" and 300ms, less than a second,
    // reads "300 ms".
    std::chrono::milliseconds limit;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {"refused",
       {ConnectOutcome::Failed, Status::FromErrno(ECONNREFUSED)},
       10s,
       "No server at localhost:4443: connection refused"},
      {"unreachable",
       {ConnectOutcome::Failed, Status::FromErrno(ENETUNREACH)},
       10s,
       "No server at localhost:4443: network is unreachable"},
      {"no answer",
       {ConnectOutcome::TimedOut},
       10s,
       "No server at localhost:4443: no answer within 10 s"},
      {"no answer in part of a second",
       {ConnectOutcome::TimedOut},
       300ms,
       "No server at localhost:4443: no answer within 300 ms"},
      {"no address", {ConnectOutcome::NoAddress}, 10s, "No server at localhost:4443: unknown host"},
      {"lookups busy",
       {ConnectOutcome::LookupsBusy},
       10s,
       "No server at localhost:4443: the lookups of 4 earlier host names have not ended yet; "
       "try again in a few seconds"},
      {"connected", {ConnectOutcome::Connected}, 10s, std::nullopt},
      {"taken back", {ConnectOutcome::Cancelled}, 10s, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ConnectFailureText(c.result, "localhost", "4443", c.limit), c.text);
  }
  // The host keeps its spaces, which gives two of them after "at", and the port is not read as a
  // number.
  EXPECT_EQ(ConnectFailureText({ConnectOutcome::NoAddress}, " host ", "$115C", 10s),
            "No server at  host :$115C: unknown host");
}

}  // namespace
