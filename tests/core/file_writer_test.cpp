#include "server/core/file_writer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <future>
#include <string>
#include <vector>

#include "common/core/unique_fd.h"

namespace {

// A "file" that keeps every write apart: the writer's end of a packet socket pair, whose
// other end gives one record per write call.
class RecordingFile {
public:
  RecordingFile() {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    writeEnd_ = UniqueFd(ends[0]);
    readEnd_ = UniqueFd(ends[1]);
    // Drained all along, so that a write never waits for room.
    records_ = std::async(std::launch::async, [fd = readEnd_.Get()] {
      std::vector<std::string> records;
      std::string record(256 * 1024, '\0');
      for (ssize_t got; (got = ::recv(fd, record.data(), record.size(), 0)) > 0;)
        records.emplace_back(record.data(), std::size_t(got));
      return records;
    });
  }

  UniqueFd TakeWriteEnd() { return std::move(writeEnd_); }
  // Once the writer has closed its end.
  std::vector<std::string> Records() { return records_.get(); }

private:
  UniqueFd writeEnd_;
  UniqueFd readEnd_;
  std::future<std::vector<std::string>> records_;
};

// The byte at `position` of the content under test: no piece repeats another.
char ContentByte(std::size_t position) { return char(position * 7 + position / 4093); }

// Reads of these sizes, each into the room the writer gives (cut to it), then a close;
// what reached the file, write by write.
std::vector<std::string> WritesFor(const std::vector<std::size_t>& reads,
                                   std::size_t* written = nullptr) {
  RecordingFile file;
  std::size_t reported = 0;
  {
    FileWriter writer(file.TakeWriteEnd(), "recorded", [&reported](std::size_t bytes) {
      reported += bytes;
      return Status();
    });
    std::size_t position = 0;
    for (std::size_t read : reads) {
      StatusOr<std::span<char>> room = writer.Room();
      EXPECT_TRUE(room.IsOk());
      EXPECT_FALSE(room.Value().empty());
      read = std::min(read, room.Value().size());
      for (std::size_t i = 0; i < read; ++i) room.Value()[i] = ContentByte(position + i);
      writer.Commit(read);
      position += read;
    }
    EXPECT_TRUE(writer.Close().IsOk());
  }
  if (written) *written = reported;
  return file.Records();
}

std::vector<std::size_t> Sizes(const std::vector<std::string>& writes) {
  std::vector<std::size_t> sizes;
  for (const std::string& write : writes) sizes.push_back(write.size());
  return sizes;
}

// Each read goes out as it came, in one write, whatever its size; and before the next read.
TEST(FileWriterTest, WritesWhatEachReadBroughtInOneWrite) {
  struct Case {
    const char* name;
    std::vector<std::size_t> reads;
    std::vector<std::size_t> writes;
  };
  const Case cases[] = {
      {"nothing", {}, {}},
      {"small reads are not gathered", {100, 4096, 1}, {100, 4096, 1}},
      {"an empty read writes nothing", {100, 0, 200}, {100, 200}},
      // Reads of more than 128 KiB, as loopback brings; within a packet socket's default room.
      {"large reads are not cut", {150000, 180000}, {150000, 180000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t reported = 0;
    const std::vector<std::string> writes = WritesFor(c.reads, &reported);
    EXPECT_EQ(Sizes(writes), c.writes);
    std::string content;
    for (const std::string& write : writes) content += write;
    std::size_t total = 0;
    for (std::size_t size : c.writes) total += size;
    ASSERT_EQ(content.size(), total);
    for (std::size_t i = 0; i < content.size(); ++i)
      ASSERT_EQ(content[i], ContentByte(i)) << "at byte " << i;
    EXPECT_EQ(reported, total);
  }
}

// What a read brought is in the file before the next read: a peer is never held up while
// reads pile up into one large write.
TEST(FileWriterTest, AReadGoesOutBeforeTheNextOne) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
  const UniqueFd readEnd(ends[1]);
  FileWriter writer{UniqueFd(ends[0]), "recorded"};
  ASSERT_TRUE(writer.Room().IsOk());
  writer.Commit(5000);
  ASSERT_TRUE(writer.Room().IsOk());
  std::string record(10000, '\0');
  EXPECT_EQ(::recv(readEnd.Get(), record.data(), record.size(), MSG_DONTWAIT), 5000);
  EXPECT_EQ(::recv(readEnd.Get(), record.data(), record.size(), MSG_DONTWAIT), -1);
}

// A write that the check refuses (the disk's reserve would be crossed) fails with the check's
// words, reaches nothing of the file, and the writer writes nothing more.
TEST(FileWriterTest, AWriteTheCheckRefusesFailsWithItsReasonAndWritesNothing) {
  RecordingFile file;
  std::vector<std::size_t> asked;
  {
    FileWriter writer(file.TakeWriteEnd(), "recorded", [&asked](std::size_t bytes) {
      asked.push_back(bytes);
      return asked.size() == 1 ? Status() : Status::Refused("Not enough space: ...");
    });
    for (std::size_t count : {100, 200}) {
      StatusOr<std::span<char>> room = writer.Room();
      ASSERT_TRUE(room.IsOk());
      writer.Commit(count);
    }
    const Status closed = writer.Close();
    EXPECT_EQ(closed.Message(), "Cannot write file \"recorded\": Not enough space: ...");
    EXPECT_FALSE(writer.Room().IsOk());
  }
  EXPECT_EQ(asked, (std::vector<std::size_t>{100, 200}));
  EXPECT_EQ(Sizes(file.Records()), std::vector<std::size_t>{100});
}

// A writer dropped without Close still puts what it held into the file.
TEST(FileWriterTest, DestructionWritesOutWhatWasHeld) {
  RecordingFile file;
  {
    FileWriter writer(file.TakeWriteEnd(), "recorded");
    StatusOr<std::span<char>> room = writer.Room();
    ASSERT_TRUE(room.IsOk());
    std::fill_n(room.Value().data(), 5000, 'x');
    writer.Commit(5000);
  }
  EXPECT_EQ(file.Records(), std::vector<std::string>{std::string(5000, 'x')});
}

}  // namespace
