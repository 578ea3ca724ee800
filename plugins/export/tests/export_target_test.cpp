#include <export-plugin/export_target.hpp>

#include <test-support/temp_dir.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace export_plugin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(ExportFolder, IsTheSettingWhenItIsAFullPathElseNone) {
  const struct {
    json settings;
    std::optional<fs::path> folder;
  } cases[] = {
      {json::object(), std::nullopt},
      {{{"general", {{"export_directory", "/srv/exports"}}}}, fs::path("/srv/exports")},
      {{{"general", {{"export_directory", ""}}}}, std::nullopt},
      {{{"general", {{"export_directory", "exports"}}}}, std::nullopt},
      {{{"general", {{"export_directory", 3}}}}, std::nullopt},
      {{{"general", "exports"}}, std::nullopt},
      {json::array(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(export_folder_from_settings(c.settings), c.folder) << c.settings.dump();
}

TEST(ExportTarget, NumberedNamesCountFromTwoBeforeTheExtension) {
  EXPECT_EQ(numbered_name("Weekly.pdf", 0), "Weekly.pdf");
  EXPECT_EQ(numbered_name("Weekly.pdf", 1), "Weekly (2).pdf");
  EXPECT_EQ(numbered_name("Untitled session.md", 9), "Untitled session (10).md");
  EXPECT_EQ(numbered_name("v1.2 notes.md", 1), "v1.2 notes (2).md");
}

TEST(ExportTarget, ANewPdfDirectlyInTheExportFolderOrTheFileTheUserChose) {
  test_support::TempDir dir;
  const fs::path root = dir.path();
  const fs::path exports = root / "exports";
  const fs::path data = root / "data" / "brevanto";
  dir.write_file(".bashrc", "export PATH");
  dir.write_file("data/brevanto/settings.json", "{}");
  dir.write_file("exports/notes.txt", "notes");
  dir.write_file("exports/old.pdf", "%PDF-1.7 an earlier export");
  dir.write_file("exports/fake.pdf", "not a PDF");
  fs::create_directories(exports / "sub");
  fs::create_symlink(root / ".bashrc", exports / "link.pdf");
  fs::create_symlink(data, exports / "into-data");
  fs::create_symlink(root, exports / "up");
  dir.write_file("disk/Talks/fake.pdf", "not a PDF");
  dir.write_file("disk/Talks/short.pdf", "%PD");
  dir.write_file("disk/Talks/old.pdf", "%PDF-1.7 the user's");
  const fs::path disk = root / "disk" / "Talks";
  const std::set<fs::path> chosen = {disk / "talk.pdf", disk / "fake.pdf", disk / "short.pdf", disk / "old.pdf", data / "x.pdf",
                                     disk / "notes.txt", exports / "old.pdf"};
  ExportFolders folders{.export_folder = exports, .data_folder = data, .chosen = [&](const fs::path& p) {
    if (chosen.contains(p)) return SaveChoice::this_file;
    if (p == disk / "typed.pdf") return SaveChoice::with_extension_added;
    return SaveChoice::none;
  }};

  const std::string in_folder =
      " PDFs are saved in the export folder, \"" + exports.string() + "\", or where you choose in the save dialog.";
  const auto not_in = [&](const fs::path& p) {
    return "Export refused: \"" + p.string() + "\" is not in the export folder, \"" + exports.string() +
           "\", and was not chosen in the save dialog. Export again and choose the place in the dialog.";
  };
  const auto not_pdf_name = [](const std::string& p) {
    return "Export refused: \"" + p + "\" is not the name of a PDF file: the name must end in \".pdf\".";
  };
  const auto in_data = [](const fs::path& p) {
    return "Export refused: \"" + p.string() + "\" is inside the app's own data folder, which an export never writes to. Choose a folder outside it.";
  };
  const auto exists = [](const fs::path& p) {
    return "Export refused: \"" + p.string() + "\" already exists and is not a PDF; it was left as it is. Choose another name.";
  };
  const auto fresh = [](const fs::path& p) { return "new " + p.string(); };
  const auto over = [](const fs::path& p) { return "over " + p.string(); };
  const struct {
    std::string path;
    std::string outcome;  // "new <path>", "over <path>", or the refusal
  } cases[] = {
      {"out.pdf", "Export refused: \"out.pdf\" is not a full path." + in_folder},
      {"exports/out.pdf", "Export refused: \"exports/out.pdf\" is not a full path." + in_folder},
      {"", "Export refused: \"\" is not a full path." + in_folder},
      {(root / ".bashrc").string(), not_pdf_name((root / ".bashrc").string())},
      {(exports / "notes.txt").string(), not_pdf_name((exports / "notes.txt").string())},
      {(exports / ".pdf").string(), not_pdf_name((exports / ".pdf").string())},
      {(exports / "sub/").string(), not_pdf_name((exports / "sub/").string())},
      {(data / "settings.json").string(), not_pdf_name((data / "settings.json").string())},
      {(data / "settings.pdf").string(), in_data(data / "settings.pdf")},
      {(data / "x.pdf").string(), in_data(data / "x.pdf")},
      {(exports / "into-data/app.pdf").string(), in_data(exports / "into-data/app.pdf")},
      {(exports / "../data/brevanto/x.pdf").string(), in_data(exports / "../data/brevanto/x.pdf")},
      {(exports / "../.bashrc.pdf").string(), not_in(exports / "../.bashrc.pdf")},
      {(exports / "up/.bashrc.pdf").string(), not_in(exports / "up/.bashrc.pdf")},
      {(exports / ".hidden.pdf").string(), not_in(exports / ".hidden.pdf")},
      {(exports / "sub/new.pdf").string(), not_in(exports / "sub/new.pdf")},
      {(exports / "missing/new.pdf").string(), not_in(exports / "missing/new.pdf")},
      {"/etc/x.pdf", not_in("/etc/x.pdf")},
      {(disk / "other.pdf").string(), not_in(disk / "other.pdf")},
      // Not chosen: new files, whatever holds the name (the write takes the next free one).
      {(exports / "fake.pdf").string(), fresh(exports / "fake.pdf")},
      {(exports / "link.pdf").string(), fresh(exports / "link.pdf")},
      {(exports / "New Meeting.PDF").string(), fresh(exports / "New Meeting.PDF")},
      {(exports / "./sub/../new.pdf").string(), fresh(exports / "new.pdf")},
      {(disk / "typed.pdf").string(), fresh(disk / "typed.pdf")},
      // Chosen itself: replaced, if it is a PDF.
      {(exports / "old.pdf").string(), over(exports / "old.pdf")},
      {(disk / "old.pdf").string(), over(disk / "old.pdf")},
      {(disk / "talk.pdf").string(), over(disk / "talk.pdf")},
      {(disk / "fake.pdf").string(), exists(disk / "fake.pdf")},
      {(disk / "short.pdf").string(), exists(disk / "short.pdf")},
      {(disk / "notes.txt").string(), not_pdf_name((disk / "notes.txt").string())},
  };
  for (const auto& c : cases) {
    const auto target = resolve_export_target(c.path, folders);
    EXPECT_EQ(target ? (target->replace ? "over " : "new ") + target->path.string() : target.error(), c.outcome) << c.path;
  }
  EXPECT_EQ(dir.read_file(".bashrc"), "export PATH");

  // An export folder inside the data folder (a setting edited by hand) does not open it.
  const ExportFolders in_the_data{.export_folder = data, .data_folder = data, .chosen = {}};
  EXPECT_EQ(resolve_export_target((data / "a.pdf").string(), in_the_data).error(), in_data(data / "a.pdf"));

  // Without an export folder only what was chosen is written.
  ExportFolders none = folders;
  none.export_folder.reset();
  EXPECT_EQ(resolve_export_target((exports / "new.pdf").string(), none).error(),
            "Export refused: \"" + (exports / "new.pdf").string() +
                "\" was not chosen in the save dialog, and no export folder is kept. Export again and choose the place in the dialog.");
  EXPECT_EQ(resolve_export_target("new.pdf", none).error(),
            "Export refused: \"new.pdf\" is not a full path. PDFs are saved where you choose in the save dialog.");
  EXPECT_EQ(resolve_export_target((disk / "talk.pdf").string(), none)->path, disk / "talk.pdf");
}

TEST(ExportTarget, AChosenFolderIsKeptUnlessItIsTheAppsOwn) {
  test_support::TempDir dir;
  const fs::path data = dir.path() / "data" / "brevanto";
  fs::create_directories(data / "sessions");
  fs::create_directories(dir.path() / "disk");
  fs::create_symlink(data, dir.path() / "disk" / "app");
  EXPECT_EQ(folder_to_keep(dir.path() / "disk", data), fs::canonical(dir.path() / "disk"));
  for (const fs::path& folder : {data, data / "sessions", dir.path() / "disk" / "app"}) {
    EXPECT_EQ(folder_to_keep(folder, data).error(),
              "The folder \"" + fs::canonical(folder).string() +
                  "\" is inside the app's own data folder, so it cannot be the export folder. Choose another folder.")
        << folder;
  }
}

}  // namespace
}  // namespace export_plugin
