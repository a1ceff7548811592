/*
 * Pins what callers can rely on from Status and StatusOr: whether a call succeeded, the errno kept
 * for a failed one, and the text built from context and reason. A table checks the accessors and
 * then equality is tested by itself. StatusOr is driven with a move-only type, so a copy inside
 * the tested path would not compile.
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

TEST(StatusTest, SaysWhatFailedAndWhy) {
  struct Case {
    const char* name;
    Status status;
    bool ok;
    int error;
    std::string message;
  };
  // With a context, the message is context, ": " and the errno's text; without one it is the
  // errno's text alone, with no stray separator. A refusal keeps errno 0, as success does, so
  // IsOk() is what separates the two.
  const std::vector<Case> cases = {
      {"ok", Status(), true, 0, ""},
      {"a failed call in its context", Status::FromErrno(ENOSPC, "Cannot write file \"a.bin\""),
       false, ENOSPC, "Cannot write file \"a.bin\": " + ErrnoText(ENOSPC)},
      {"a failed call whose caller words the rest", Status::FromErrno(EISDIR), false, EISDIR,
       ErrnoText(EISDIR)},
      {"a refusal", Status::Refused("Invalid file name"), false, 0, "Invalid file name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.status.IsOk(), c.ok);
    EXPECT_EQ(c.status.Error(), c.error);
    EXPECT_EQ(c.status.Message(), c.message);
  }
}

// A failed call reads like the exception the window shows for one.
TEST(StatusTest, AFailedCallReadsAsASystemError) {
  const Status failed = Status::FromErrno(EADDRINUSE, "Cannot listen on port 80");
  EXPECT_EQ(failed.Message(), SystemError(failed.Context(), failed.Error()).what());
}

// Equal only in kind, errno and text alike: a caller that tells failures apart by their
// errno must not take a refusal that happens to read the same for one.
TEST(StatusTest, EqualOnlyWhenKindErrnoAndTextAgree) {
  const Status missing = Status::FromErrno(ENOENT);
  EXPECT_EQ(missing, Status::FromErrno(ENOENT));
  EXPECT_EQ(Status(), Status());
  EXPECT_NE(missing, Status());
  // Both messages read the same here; kind and errno still differ.
  EXPECT_NE(missing, Status::Refused(ErrnoText(ENOENT)));
  EXPECT_NE(missing, Status::FromErrno(ENOENT, "Cannot open"));
  EXPECT_NE(missing, Status::FromErrno(EACCES));
  EXPECT_NE(Status::Refused("one"), Status::Refused("other"));
}

TEST(StatusOrTest, HoldsAValueThatOnlyMovesOrTheFailure) {
  StatusOr<std::unique_ptr<int>> value(std::make_unique<int>(7));
  ASSERT_TRUE(value.IsOk());
  EXPECT_EQ(value.GetStatus(), Status());
  EXPECT_EQ(*value.Value(), 7);
  // Moving empties the pointer held in value, so the dereference through Value() has to come
  // before this.
  const std::unique_ptr<int> taken = std::move(value.Value());
  EXPECT_EQ(*taken, 7);

  const StatusOr<std::unique_ptr<int>> failure(Status::Refused("Too many parts"));
  EXPECT_FALSE(failure.IsOk());
  EXPECT_EQ(failure.GetStatus(), Status::Refused("Too many parts"));
}

}  // namespace
