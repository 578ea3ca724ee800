#include <storage/atomic_write.hpp>

#include <async/runtime.hpp>
#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WriteFileAtomic, CreatesParentsReplacesContentAndLeavesNoTemporaryFile) {
  test_support::TempDir dir;
  const auto target = dir.path() / "a" / "b" / "settings.json";
  ASSERT_TRUE(storage::write_file_atomic(target, "first"));
  ASSERT_TRUE(storage::write_file_atomic(target, "second, longer"));
  EXPECT_EQ(read(target), "second, longer");
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"settings.json"});
}

TEST(WriteFileAtomic, WithoutCreatingParentsAMissingDirectoryFailsAndStaysMissing) {
  test_support::TempDir dir;
  const storage::WriteOptions existing_only{.create_parents = false};
  auto written = storage::write_file_atomic(dir.path() / "missing" / "out.pdf", "x", existing_only);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().to_string(), "No such file or directory (os error 2)");
  EXPECT_TRUE(written.error().is_not_found());
  EXPECT_TRUE(fs::is_empty(dir.path()));
  ASSERT_TRUE(storage::write_file_atomic(dir.path() / "out.pdf", "x", existing_only));
  EXPECT_EQ(read(dir.path() / "out.pdf"), "x");
}

// Whatever holds a name (a file, a folder, a link to nothing) keeps it: the bytes take the first free one.
TEST(WriteNewFileAtomic, TakesTheFirstFreeNameAndReplacesNothing) {
  test_support::TempDir dir;
  dir.write_file("a.md", "first");
  fs::create_directory(dir.path() / "a 1.md");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "a 2.md");
  const auto name = [](std::size_t i) { return i == 0 ? std::string("a.md") : "a " + std::to_string(i) + ".md"; };
  auto written = storage::write_new_file_atomic(dir.path(), name, 10, "new");
  ASSERT_TRUE(written) << written.error().to_string();
  EXPECT_EQ(*written, dir.path() / "a 3.md");
  EXPECT_EQ(read(*written), "new");
  EXPECT_EQ(read(dir.path() / "a.md"), "first");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "a 2.md"));
  EXPECT_EQ(fs::status(*written).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  auto taken = storage::write_new_file_atomic(dir.path(), name, 3, "more");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().to_string(), "File exists (os error 17)");
  auto missing = storage::write_new_file_atomic(dir.path() / "missing", name, 3, "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "No such file or directory (os error 2)");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a 1.md", "a 2.md", "a 3.md", "a.md"}));
}

TEST(WriteFileAtomic, TheTemporaryIsAnnouncedBeforeItExistsAndARefusalWritesNothing) {
  test_support::TempDir dir;
  const auto target = dir.path() / "note.md";
  std::vector<fs::path> announced;
  storage::WriteOptions announce{.before_temp_created = [&](const fs::path& temp) {
    EXPECT_FALSE(fs::exists(temp));
    announced.push_back(temp);
    return true;
  }};
  ASSERT_TRUE(storage::write_file_atomic(target, "first", announce));
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].parent_path(), dir.path());
  EXPECT_TRUE(announced[0].filename().string().starts_with(".tmp"));

  const storage::WriteOptions refuse{.before_temp_created = [](const fs::path&) { return false; }};
  auto written = storage::write_file_atomic(target, "second", refuse);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().to_string(), "temporary file refused");
  EXPECT_EQ(read(target), "first");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"note.md"});
}

TEST(WriteFileAtomic, TargetWithoutParentFails) {
  for (const fs::path& path : {fs::path(), fs::path("/")}) {
    auto written = storage::write_file_atomic(path, "x");
    ASSERT_FALSE(written) << path;
    EXPECT_EQ(written.error().to_string(), "target has no parent");
  }
}

TEST(WriteFileAtomic, FailedRenameKeepsTheTargetAndRemovesTheTemporaryFile) {
  test_support::TempDir dir;
  fs::create_directories(dir.path() / "store.json" / "inside");
  auto written = storage::write_file_atomic(dir.path() / "store.json", "{}");
  ASSERT_FALSE(written);
  EXPECT_TRUE(fs::is_directory(dir.path() / "store.json" / "inside"));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"store.json"});
}

TEST(WriteFileAtomic, AsyncFormWritesOnTheBlockingPool) {
  test_support::TempDir dir;
  async::Runtime runtime({.threads = 1, .blocking_threads = 1});
  auto written = runtime.block_on(storage::write_file_atomic_async(dir.path() / "x.json", "{\"a\":1}"));
  ASSERT_TRUE(written);
  EXPECT_EQ(read(dir.path() / "x.json"), "{\"a\":1}");
}

// A writer killed at an arbitrary moment, many times over, never leaves a partial file behind.
TEST(WriteFileAtomic, KilledWriterLeavesAWholeFile) {
  test_support::TempDir dir;
  const auto target = dir.path() / "settings.json";
  const std::string old_content(64 * 1024, 'o');
  ASSERT_TRUE(storage::write_file_atomic(target, old_content));

  for (int round = 0; round < 20; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      const char one = '1';
      for (int i = 0;; ++i) {
        const std::string content(64 * 1024 + (i % 7) * 4096, static_cast<char>('a' + i % 26));
        (void)storage::write_file_atomic(target, content);
        if (i == round) (void)!::write(ready[1], &one, 1);  // kill lands at a different point each round
      }
    }
    ::close(ready[1]);
    char signal_byte = 0;
    const auto got = ::read(ready[0], &signal_byte, 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);  // before any assertion, so that no writer outlives the test
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_EQ(got, 1);

    const auto content = read(target);
    ASSERT_FALSE(content.empty());
    EXPECT_EQ(content.find_first_not_of(content.front()), std::string::npos) << "mixed content in round " << round;
    EXPECT_EQ(content.size() % 4096, 0u);
  }
}

}  // namespace

TEST(SyncFile, FlushesAnExistingFileAndNamesAMissingOne) {
  test_support::TempDir dir;
  const auto file = dir.path() / "data.bin";
  std::ofstream(file) << "bytes";
  EXPECT_TRUE(storage::sync_file(file));
  auto missing = storage::sync_file(dir.path() / "gone.bin");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_not_found());
  EXPECT_TRUE(missing.error().message.ends_with(" at path " + (dir.path() / "gone.bin").string()));
}

TEST(TempDirs, MadeExclusivelyAndOnlyStaleOnesSweptAway) {
  test_support::TempDir dir;
  auto old = storage::create_temp_dir(dir.path());
  auto fresh = storage::create_temp_dir(dir.path());
  ASSERT_TRUE(old && fresh);
  EXPECT_NE(*old, *fresh);
  EXPECT_EQ(std::filesystem::status(*old).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  std::ofstream(*old / "segment-0000.mp3") << "mp3";
  const auto start = storage::process_start();
  std::filesystem::last_write_time(*old, start - std::chrono::hours(1));
  std::filesystem::last_write_time(*fresh, start + std::chrono::seconds(1));
  std::filesystem::create_directory(dir.path() / ".tmp-older");  // not the name's form
  std::filesystem::last_write_time(dir.path() / ".tmp-older", start - std::chrono::hours(1));
  EXPECT_EQ(storage::remove_stale_temp_dirs(dir.path(), start), 1u);
  EXPECT_FALSE(std::filesystem::exists(*old));
  EXPECT_TRUE(std::filesystem::exists(*fresh));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / ".tmp-older"));
  EXPECT_EQ(storage::remove_stale_temp_dirs(dir.path() / "missing", start), 0u);
}

namespace storage {
namespace {

TEST(CreateTempFile, NamedFilesAreCreatedExclusivelyWithTheirPrefixAndSuffix) {
  test_support::TempDir dir;
  auto a = create_temp_file(dir.path(), "corvane_channel_", ".wav");
  auto b = create_temp_file(dir.path(), "corvane_channel_", ".wav");
  ASSERT_TRUE(a && b);
  ::close(a->fd);
  ::close(b->fd);
  const auto name = a->path.filename().string();
  ASSERT_EQ(name.size(), std::string("corvane_channel_").size() + 6 + 4);
  EXPECT_TRUE(name.starts_with("corvane_channel_") && name.ends_with(".wav")) << name;
  EXPECT_NE(a->path, b->path);
  EXPECT_EQ(std::filesystem::status(a->path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_FALSE(create_temp_file(dir.path() / "missing", "x", ".wav"));
}

}  // namespace
}  // namespace storage
