// Attachments and materials: names, numbering, listing and the container's limits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include <fs-sync-core/attachments.hpp>
#include <test-support/temp_dir.hpp>
#include <test-support/tmpfs.hpp>

namespace fs_sync_core {
namespace {

namespace fs = std::filesystem;

constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(Attachments, NamesAndNumbering) {
  test_support::TempDir tmp;
  const auto base = tmp.path() / "sessions";
  struct Case {
    std::string requested;
    std::string saved;  // the id, or the error's text
  };
  const Case cases[] = {
      {"photo.png", "photo.png"},       {"photo.png", "photo 1.png"},       {"photo.png", "photo 2.png"},
      {"archive.tar.gz", "archive.tar.gz"}, {"archive.tar.gz", "archive.tar 1.gz"}, {".env", ".env"},
      {".env", ".env 1"},               {"notes.", "notes."},               {"notes.", "notes 1."},
      {"README", "README"},             {"README", "README 1"},             {"a/b/c.txt", "c.txt"},
      {"docs\\plan.pdf/", "plan.pdf"},  {"..", "Invalid filename"},         {"", "Invalid filename"},
      {"a/..", "Invalid filename"},     {"./.", "Invalid filename"},        {std::string("a\0b", 3), "Invalid filename characters"},
      {"bad\xff", "Invalid filename"},
  };
  for (const auto& c : cases) {
    auto saved = save_session_attachment(base, kId, "bytes", c.requested);
    EXPECT_EQ(saved ? saved->attachment_id : saved.error().to_string(), c.saved) << c.requested;
    if (saved) {
      EXPECT_EQ(saved->path, (base / kId / "attachments" / c.saved).string());
    }
  }
  // A UUID whose directory exists nowhere: created directly under the base.
  EXPECT_TRUE(fs::is_directory(base / kId / "attachments"));
  EXPECT_EQ(save_session_attachment(base, "not-a-uuid", "x", "a.txt").error().to_string(), "Path error: session_id_invalid");
}

TEST(Attachments, EightThreadsSavingOneNameGiveEightFiles) {
  test_support::TempDir tmp;
  const auto base = tmp.path() / "sessions";
  std::vector<std::string> ids(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      auto saved = save_session_attachment(base, kId, std::string(1000, static_cast<char>('a' + i)), "same.txt");
      if (saved) ids[i] = saved->attachment_id;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()),
            (std::set<std::string>{"same.txt", "same 1.txt", "same 2.txt", "same 3.txt", "same 4.txt", "same 5.txt",
                                   "same 6.txt", "same 7.txt"}));
  std::set<char> contents;
  for (const auto& id : ids) {
    const auto bytes = read_session_attachment(base, kId, id);
    ASSERT_TRUE(bytes && bytes->size() == 1000u);
    contents.insert((*bytes)[0]);
  }
  EXPECT_EQ(contents.size(), 8u);
}

TEST(Attachments, NumberingStopsAfterTenThousandNames) {
  test_support::TempDir tmp;
  const auto container = tmp.path() / "c";
  fs::create_directories(container);
  for (std::size_t n = 0; n < kMaxNameCandidates; ++n) {
    tmp.write_file(fs::path("c") / (n == 0 ? std::string("x") : "x " + std::to_string(n)), "");
  }
  auto saved = save_attachment_file(*open_vault_root(container), "x", "data");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().to_string(), "File exists");
  EXPECT_FALSE(fs::exists(container / ("x " + std::to_string(kMaxNameCandidates))));
}

TEST(Attachments, AFailedWriteLeavesNoPartialFile) {
  auto disk = test_support::Tmpfs::mount(1024 * 1024);
  if (!disk) GTEST_SKIP() << disk.error();
  const auto container = disk->path() / "attachments";
  fs::create_directories(container);
  disk->fill(64 * 1024);
  auto saved = save_attachment_file(*open_vault_root(container), "big.bin", std::string(512 * 1024, 'x'));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().to_string(), "No space left on device");
  EXPECT_TRUE(fs::is_empty(container));
}

TEST(Attachments, ListReadRemove) {
  test_support::TempDir tmp;
  const auto base = tmp.path() / "sessions";
  const auto dir = base / "Work" / kId / "attachments";
  EXPECT_EQ(list_session_attachments(base, kId)->size(), 0u);  // no directory yet
  tmp.write_file(fs::path("sessions/Work") / kId / "attachments/archive.tar.gz", "tgz");
  tmp.write_file(fs::path("sessions/Work") / kId / "attachments/README", "r");
  tmp.write_file(fs::path("sessions/Work") / kId / "attachments/sub/inner.txt", "i");
  tmp.write_file(fs::path("sessions/Work") / kId / "x", "beside");
  tmp.write_file("secret.txt", "outside");
  fs::create_symlink(tmp.path() / "secret.txt", dir / "leak.txt");
  fs::create_symlink(dir / "README", dir / "alias");
  const timespec times[2] = {{1738314307, 123'999'999}, {1738314307, 123'999'999}};  // 2025-01-31T09:05:07.123999999Z
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "archive.tar.gz").c_str(), times, 0), 0);

  auto list = list_session_attachments(base, kId);
  ASSERT_TRUE(list);
  std::map<std::string, AttachmentInfo> by_id;
  for (const auto& info : *list) by_id[info.attachment_id] = info;
  ASSERT_EQ(by_id.size(), 3u);  // archive.tar.gz, README, alias; no folder, no link out
  EXPECT_EQ(json::to_text(by_id["archive.tar.gz"]),
            R"({"attachmentId":"archive.tar.gz","path":")" + (dir / "archive.tar.gz").string() +
                R"(","extension":"gz","modifiedAt":"2025-01-31T09:05:07.123Z"})");
  EXPECT_EQ(by_id["README"].extension, "");
  EXPECT_TRUE(by_id.contains("alias"));

  // Only the last component counts: "../x" is "x" inside the container, which holds none.
  EXPECT_EQ(read_session_attachment(base, kId, "../x").error().to_string(), "No such file or directory");
  EXPECT_EQ(*read_session_attachment(base, kId, "sub/../README"), "r");
  EXPECT_EQ(read_session_attachment(base, kId, "leak.txt").error().to_string(), "Path error: path_outside_base");
  EXPECT_EQ(read_session_attachment(base, kId, "sub").error().to_string(), "Is a directory");

  EXPECT_TRUE(remove_session_attachment(base, kId, "../x"));
  EXPECT_TRUE(remove_session_attachment(base, kId, "nothing"));
  EXPECT_TRUE(remove_session_attachment(base, kId, "sub"));
  EXPECT_TRUE(fs::is_directory(dir / "sub"));
  EXPECT_TRUE(remove_session_attachment(base, kId, "README"));
  EXPECT_FALSE(fs::exists(dir / "README"));
  EXPECT_EQ(tmp.read_file(fs::path("sessions/Work") / kId / "x"), "beside");
}

TEST(Materials, FolderContainers) {
  test_support::TempDir tmp;
  const auto base = tmp.path() / "sessions";
  EXPECT_EQ(list_folder_materials(base, "Missing/Folder")->size(), 0u);
  auto saved = save_folder_material(base, "Work/Clients", "pdf", "brief.pdf");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->path, (base / "Work/Clients/materials/brief.pdf").string());
  EXPECT_EQ(*read_folder_material(base, "Work\\Clients/", "brief.pdf"), "pdf");
  EXPECT_EQ(list_folder_materials(base, "Work/Clients")->size(), 1u);
  EXPECT_TRUE(remove_folder_material(base, "Work/Clients", "brief.pdf"));
  const std::string root = "Path error: folder_materials_root_not_allowed";
  EXPECT_EQ(list_folder_materials(base, "").error().to_string(), root);
  EXPECT_EQ(read_folder_material(base, "/", "a").error().to_string(), "Path error: folder_path_absolute_not_allowed");
  EXPECT_EQ(save_folder_material(base, "", "x", "a").error().to_string(), root);
  EXPECT_EQ(remove_folder_material(base, "", "a").error().to_string(), root);
}

}  // namespace
}  // namespace fs_sync_core
