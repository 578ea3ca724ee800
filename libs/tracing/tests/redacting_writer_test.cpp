#include "tracing/redacting_writer.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tracing {
namespace {

// Records each write it gets; fails the next `failures` writes.
struct RecordingWriter : ByteWriter {
  std::vector<std::string>* writes;
  int* failures;
  int* flushes;
  RecordingWriter(std::vector<std::string>* w, int* f, int* fl) : writes(w), failures(f), flushes(fl) {}
  std::expected<std::size_t, IoError> write(std::string_view bytes) override {
    if (*failures > 0) {
      --*failures;
      return std::unexpected(IoError::from_errno(EIO));
    }
    writes->emplace_back(bytes);
    return bytes.size();
  }
  std::expected<void, IoError> flush() override {
    ++*flushes;
    return {};
  }
};

class RedactingWriterTest : public ::testing::Test {
 protected:
  std::vector<std::string> writes;
  int failures = 0;
  int flushes = 0;
  RedactingWriter writer{std::make_unique<RecordingWriter>(&writes, &failures, &flushes), std::string("/home/u")};
};

TEST_F(RedactingWriterTest, WritesEachCompleteLineOnItsOwnAndDropsProviderErrors) {
  ASSERT_EQ(writer.write("one a@b.io\nquota exceeded for 1.2.3.4\nthree\npart"), 48u);
  EXPECT_EQ(writes, (std::vector<std::string>{"one [EMAIL_REDACTED]\n", "three\n"}));
  ASSERT_EQ(writer.write("ial /home/u/x\n"), 14u);
  EXPECT_EQ(writes.back(), "partial [HOME]/x\n");
  EXPECT_EQ(writer.write(""), 0u);
  EXPECT_EQ(writes.size(), 3u);
}

TEST_F(RedactingWriterTest, PartialLineWaitsForFlush) {
  ASSERT_TRUE(writer.write("token=abcdefgh12"));
  EXPECT_TRUE(writes.empty());
  ASSERT_TRUE(writer.flush());
  EXPECT_EQ(writes, (std::vector<std::string>{"token=[SECRET_REDACTED]"}));
  EXPECT_EQ(flushes, 1);
}

TEST_F(RedactingWriterTest, FailedLineIsKeptAndWrittenWithTheNext) {
  failures = 1;
  const auto failed = writer.write("first\nsecond");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(writes.empty());
  ASSERT_TRUE(writer.write("third\n"));
  EXPECT_EQ(writes, (std::vector<std::string>{"first\nthird\n"}));
}

}  // namespace
}  // namespace tracing
