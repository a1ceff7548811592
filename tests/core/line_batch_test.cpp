// A batch keeps its lines end to end; a line longer than the log shows keeps its start, cut
// where no UTF-8 letter is split, and the count of the bytes it lost.
#include "common/core/line_batch.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace {

constexpr std::size_t Kept = LineBatch::ShownBytes;

TEST(LineBatchTest, LongLinesKeepTheirStartCutBetweenLetters) {
  // Three bytes, and the next letter four: a lead byte followed by continuation bytes from 0x80 to
  // 0xBF, between which no cut may fall.
  const std::string euro = "\xE2\x82\xAC";
  const std::string face = "\xF0\x9F\x98\x80";
  struct Case {
    const char* name;
    std::string line;
    std::string kept;
    // The line's size less the kept size, so it also counts the bytes of a letter dropped whole at
    // the cut.
    std::size_t hidden;
  };
  // With Kept - 3 letters before it, the four-byte letter would end one byte past the limit. The
  // cut moves back to its start, and its 4 bytes plus the "z" make 5 hidden.
  const Case cases[] = {
      {"empty", "", "", 0},
      {"short", "[1] hello", "[1] hello", 0},
      {"as long as is kept", std::string(Kept, 'w'), std::string(Kept, 'w'), 0},
      {"one byte longer", std::string(Kept + 1, 'w'), std::string(Kept, 'w'), 1},
      {"a megabyte", std::string(1'000'000, 'w'), std::string(Kept, 'w'), 1'000'000 - Kept},
      {"cut inside a two-byte letter", std::string(Kept - 1, 'a') + "\xC3\xA9z",
       std::string(Kept - 1, 'a'), 3},
      {"cut after three bytes of a four-byte letter", std::string(Kept - 3, 'a') + face + "z",
       std::string(Kept - 3, 'a'), 5},
      {"a letter that ends at the cut stays", std::string(Kept - 3, 'a') + euro + "tail",
       std::string(Kept - 3, 'a') + euro, 4},
      {"a letter that starts at the cut goes whole", std::string(Kept, 'a') + euro,
       std::string(Kept, 'a'), 3},
      {"a run of continuation bytes longer than a letter is broken text, cut anywhere",
       std::string(Kept - 4, 'a') + std::string(8, '\x80'),
       std::string(Kept - 4, 'a') + std::string(4, '\x80'), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The long line sits between two short ones, so a wrong start or end of the cut line would
    // show in its neighbours.
    LineBatch batch;
    batch.Add("before");
    batch.Add(c.line);
    batch.Add("after");
    ASSERT_EQ(batch.Size(), 3u);
    EXPECT_EQ(batch[0], "before");
    EXPECT_EQ(batch[1], c.kept);
    EXPECT_EQ(batch.Hidden(1), c.hidden);
    EXPECT_EQ(batch[2], "after");
    EXPECT_EQ(batch.Hidden(2), 0u);
    // Only kept bytes count; the 11 are "before" with 6 and "after" with 5.
    EXPECT_EQ(batch.Bytes(), c.kept.size() + 11);
  }
}

TEST(LineBatchTest, ClearedItHoldsOnlyTheLinesAddedAfter) {
  LineBatch batch;
  // Goes in first with 5 bytes hidden, so a count that outlived the clearing would turn up at
  // index 0, where "new" must have none.
  batch.Add(std::string(Kept + 5, 'x'));
  batch.Add("second");
  batch.Clear();
  EXPECT_TRUE(batch.Empty());
  EXPECT_EQ(batch.Bytes(), 0u);
  batch.Add("new");
  ASSERT_EQ(batch.Size(), 1u);
  EXPECT_EQ(batch[0], "new");
  EXPECT_EQ(batch.Hidden(0), 0u);
  EXPECT_EQ(batch.Bytes(), 3u);
}

}  // namespace
