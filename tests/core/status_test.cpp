/*
 * Builds Status and StatusOr values through their factories and checks what a caller can observe:
 * which predicates hold, how the message reads, and when two values are equal. The main test runs
 * a table through KindsOf, which turns the predicates into a list of names that can be compared
 * whole. The later tests rest on that message format, matching it against SystemError and against
 * contexts added afterwards. The StatusOr tests then cover a held value, a held failure, and the
 * process ending when a value is read from a failure.
 */
#include "common/core/status.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "common/core/system_error.h"
#include "tests/support/status_print.h"

namespace {

// The predicates that hold, by name: a failure has one kind at most.
std::vector<std::string> KindsOf(const Status& status) {
  // Each predicate is asked even after one has held, so two that overlap show up as two names. The
  // list stays empty for a failure that none of them matches, such as ENOSPC.
  std::vector<std::string> kinds;
  if (status.IsOk()) kinds.push_back("IsOk");
  if (status.IsNotFound()) kinds.push_back("IsNotFound");
  if (status.IsNotSupported()) kinds.push_back("IsNotSupported");
  if (status.IsRefused()) kinds.push_back("IsRefused");
  if (status.IsTimedOut()) kinds.push_back("IsTimedOut");
  if (status.IsCancelled()) kinds.push_back("IsCancelled");
  return kinds;
}

TEST(StatusTest, SaysWhatKindOfFailureItIsAndWhy) {
  using Kinds = std::vector<std::string>;
  struct Case {
    const char* name;
    Status status;
    // Empty means a failure without a kind, not success: success must list "IsOk".
    Kinds kinds;
    std::string message;
  };
  // The wording of an errno depends on the system, so expected messages are put together from
  // ErrnoText instead of being spelled out.
  const std::string noSpace = ErrnoText(ENOSPC);
  const std::vector<Case> cases = {
      {"ok", Status(), {"IsOk"}, ""},
      {"no such file",
       Status::FromErrno(ENOENT, "Cannot open file \"a\""),
       {"IsNotFound"},
       "Cannot open file \"a\": " + ErrnoText(ENOENT)},
      {"a component that is no folder",
       Status::FromErrno(ENOTDIR),
       {"IsNotFound"},
       ErrnoText(ENOTDIR)},
      {"a folder where a file was wanted",
       Status::FromErrno(EISDIR),
       {"IsNotFound"},
       ErrnoText(EISDIR)},
      {"a call the system lacks", Status::FromErrno(ENOSYS), {"IsNotSupported"}, ErrnoText(ENOSYS)},
      {"a wait past its limit", Status::FromErrno(ETIMEDOUT), {"IsTimedOut"}, ErrnoText(ETIMEDOUT)},
      {"a stop asked for", Status::FromErrno(ECANCELED), {"IsCancelled"}, ErrnoText(ECANCELED)},
      {"an operation the object does not offer",
       Status::FromErrno(EOPNOTSUPP),
       {"IsNotSupported"},
       ErrnoText(EOPNOTSUPP)},
      {"an errno that means so where it came from",
       Status::NotSupported(EINVAL),
       {"IsNotSupported"},
       ErrnoText(EINVAL)},
      {"the same errno anywhere else", Status::FromErrno(EINVAL), {}, ErrnoText(EINVAL)},
      {"a failed call of no kind that callers act on",
       Status::FromErrno(ENOSPC, "Cannot write file \"a.bin\""),
       {},
       "Cannot write file \"a.bin\": " + noSpace},
      {"a refusal", Status::Refused("Invalid file name"), {"IsRefused"}, "Invalid file name"},
      {"a failed call in its caller's context",
       Status::FromErrno(ENOENT).InContext("Cannot read file"),
       {"IsNotFound"},
       "Cannot read file: " + ErrnoText(ENOENT)},
      {"contexts nest, the outer first",
       Status::FromErrno(ENOSPC, "write").InContext("Cannot store \"a\""),
       {},
       "Cannot store \"a\": write: " + noSpace},
      {"a refusal in its caller's context",
       Status::Refused("Not enough space").InContext("Cannot write file \"a\""),
       {"IsRefused"},
       "Cannot write file \"a\": Not enough space"},
      {"ok in a context stays ok", Status().InContext("Cannot read file"), {"IsOk"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing whole lists also fails when an extra predicate holds, not just when the expected
    // one is missing.
    EXPECT_EQ(KindsOf(c.status), c.kinds);
    EXPECT_EQ(c.status.Message(), c.message);
  }
}

// A failed call reads like the exception the tests and the benchmark throw for one.
TEST(StatusTest, AFailedCallReadsAsASystemError) {
  const Status failed = Status::FromErrno(EADDRINUSE, "Cannot listen on port 80");
  EXPECT_EQ(failed.Message(), SystemError("Cannot listen on port 80", EADDRINUSE).what());
  // The exception made straight from the Status must read the same as the one made from its text
  // and errno.
  EXPECT_EQ(failed.Message(), SystemError(failed).what());
}

// Equal only in kind, errno and text alike: a refusal that happens to read as a failed call
// is not one.
TEST(StatusTest, EqualOnlyWhenKindErrnoAndTextAgree) {
  const Status missing = Status::FromErrno(ENOENT);
  EXPECT_EQ(missing, Status::FromErrno(ENOENT));
  EXPECT_EQ(Status(), Status());
  // A context added later equals one given at creation: both read "Cannot open: " followed by the
  // ENOENT text.
  EXPECT_EQ(missing.InContext("Cannot open"), Status::FromErrno(ENOENT, "Cannot open"));
  EXPECT_NE(missing, Status());
  // Same text, different kind.
  EXPECT_NE(missing, Status::Refused(ErrnoText(ENOENT)));
  EXPECT_NE(missing, Status::FromErrno(ENOENT, "Cannot open"));
  EXPECT_NE(missing, Status::FromErrno(EACCES));
  // Errno and text agree here, so the kind alone must tell them apart.
  EXPECT_NE(Status::NotSupported(EINVAL), Status::FromErrno(EINVAL));
  EXPECT_NE(Status::Refused("one"), Status::Refused("other"));
}

TEST(StatusOrTest, HoldsAValueThatOnlyMovesOrTheFailure) {
  // A unique_ptr cannot be copied, so this compiles only if the value is moved in.
  StatusOr<std::unique_ptr<int>> value(std::make_unique<int>(7));
  // ASSERT leaves the test here on failure, because calling Value() without a value would end the
  // whole test process.
  ASSERT_TRUE(value.IsOk());
  EXPECT_EQ(value.GetStatus(), Status());
  EXPECT_EQ(*value.Value(), 7);
  const std::unique_ptr<int> taken = std::move(value.Value());
  EXPECT_EQ(*taken, 7);

  const StatusOr<std::unique_ptr<int>> failure(Status::Refused("Too many parts"));
  EXPECT_FALSE(failure.IsOk());
  EXPECT_EQ(failure.GetStatus(), Status::Refused("Too many parts"));
}

// Reading on past a failure as if it were a value would use memory that holds none.
TEST(StatusOrDeathTest, ValueOfAFailureEndsTheProcessSayingWhich) {
  // Must be set before EXPECT_DEATH: this style runs the test binary again for the child process
  // instead of continuing from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const StatusOr<int> failure(Status::FromErrno(ENOENT, "Cannot open file \"a\""));
  // The pattern is a regular expression searched for in the child's stderr, hence the escaped
  // parentheses. It may stop before the file name and errno text, since a partial match is enough.
  EXPECT_DEATH((void)failure.Value(), "StatusOr::Value\\(\\) of a failure: Cannot open file");
}

}  // namespace
