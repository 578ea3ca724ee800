#include <export-plugin/export_target.hpp>

#include <test-support/temp_dir.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace export_plugin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(ExportFolder, IsTheSettingWhenItIsAFullPathElseDocumentsInTheHome) {
  const fs::path home = "/home/ana";
  const struct {
    json settings;
    std::optional<fs::path> home;
    std::optional<fs::path> folder;
  } cases[] = {
      {json::object(), home, home / "Documents"},
      {{{"general", {{"export_directory", "/srv/exports"}}}}, home, fs::path("/srv/exports")},
      {{{"general", {{"export_directory", ""}}}}, home, home / "Documents"},
      {{{"general", {{"export_directory", "exports"}}}}, home, home / "Documents"},
      {{{"general", {{"export_directory", 3}}}}, home, home / "Documents"},
      {{{"general", "exports"}}, home, home / "Documents"},
      {json::array(), home, home / "Documents"},
      {json::object(), std::nullopt, std::nullopt},
      {{{"general", {{"export_directory", "/srv/exports"}}}}, std::nullopt, fs::path("/srv/exports")},
  };
  for (const auto& c : cases) EXPECT_EQ(export_folder_from_settings(c.settings, c.home), c.folder) << c.settings.dump();
}

TEST(ExportTarget, APdfNameInTheExportFolderAndNothingElse) {
  test_support::TempDir dir;
  const fs::path root = dir.path();
  const fs::path exports = root / "exports";
  const fs::path data = root / "data" / "brevanto";
  dir.write_file(".bashrc", "export PATH");
  dir.write_file("data/brevanto/settings.json", "{}");
  dir.write_file("exports/notes.txt", "notes");
  dir.write_file("exports/old.pdf", "%PDF-1.7 an earlier export");
  dir.write_file("exports/fake.pdf", "not a PDF");
  dir.write_file("exports/short.pdf", "%PD");
  fs::create_directories(exports / "sub");
  fs::create_symlink(root / ".bashrc", exports / "link.pdf");
  fs::create_symlink(data, exports / "into-data");
  fs::create_symlink(root, exports / "up");
  const ExportFolders folders{.export_folder = exports, .data_folder = data};

  const std::string in_folder =
      " PDFs are saved in the export folder, \"" + exports.string() + "\", or where you choose in the save dialog.";
  const auto outside = [&](const fs::path& p) {
    return "Export refused: \"" + p.string() + "\" is outside the export folder, \"" + exports.string() +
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
  const struct {
    std::string path;
    std::string outcome;  // the target's path, or the refusal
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
      {(exports / "into-data/app.pdf").string(), in_data(exports / "into-data/app.pdf")},
      {(exports / "../data/brevanto/x.pdf").string(), in_data(exports / "../data/brevanto/x.pdf")},
      {(exports / "../.bashrc.pdf").string(), outside(exports / "../.bashrc.pdf")},
      {(exports / "up/.bashrc.pdf").string(), outside(exports / "up/.bashrc.pdf")},
      {"/etc/x.pdf", outside("/etc/x.pdf")},
      {(exports / "fake.pdf").string(), exists(exports / "fake.pdf")},
      {(exports / "short.pdf").string(), exists(exports / "short.pdf")},
      {(exports / "link.pdf").string(), exists(exports / "link.pdf")},
      {(exports / "old.pdf").string(), (exports / "old.pdf").string()},
      {(exports / "New Meeting.PDF").string(), (exports / "New Meeting.PDF").string()},
      {(exports / "./sub//new.pdf").string(), (exports / "sub/new.pdf").string()},
      {(exports / "missing/new.pdf").string(), (exports / "missing/new.pdf").string()},
  };
  for (const auto& c : cases) {
    const auto target = resolve_export_target(c.path, folders);
    EXPECT_EQ(target ? target->string() : target.error(), c.outcome) << c.path;
  }
  EXPECT_EQ(dir.read_file(".bashrc"), "export PATH");

  // An export folder inside the data folder (a setting edited by hand) does not open it.
  const ExportFolders in_the_data{.export_folder = data, .data_folder = data};
  EXPECT_EQ(resolve_export_target((data / "a.pdf").string(), in_the_data).error(), in_data(data / "a.pdf"));

  // A file the user chose in the save dialog may lie anywhere else (another disk, say), by the same
  // rules for its name, the data folder and what is there already; its neighbours stay refused.
  dir.write_file("disk/Talks/fake.pdf", "not a PDF");
  const fs::path disk = root / "disk" / "Talks";
  ExportFolders picked = folders;
  picked.chosen = [&](const fs::path& p) {
    return p == disk / "talk.pdf" || p == disk / "fake.pdf" || p == data / "x.pdf" || p == disk / "notes.txt";
  };
  const struct {
    fs::path path;
    std::string outcome;
  } chosen_cases[] = {
      {disk / "talk.pdf", (disk / "talk.pdf").string()},
      {disk / "other.pdf", outside(disk / "other.pdf")},
      {disk / "fake.pdf", exists(disk / "fake.pdf")},
      {data / "x.pdf", in_data(data / "x.pdf")},
      {disk / "notes.txt", not_pdf_name((disk / "notes.txt").string())},
  };
  for (const auto& c : chosen_cases) {
    const auto target = resolve_export_target(c.path.string(), picked);
    EXPECT_EQ(target ? target->string() : target.error(), c.outcome) << c.path;
  }
}

TEST(ExportTarget, TheFolderOfAChosenFileIsKeptUnlessItIsTheAppsOwn) {
  test_support::TempDir dir;
  const fs::path data = dir.path() / "data" / "brevanto";
  fs::create_directories(data / "sessions");
  fs::create_directories(dir.path() / "disk");
  fs::create_symlink(data, dir.path() / "disk" / "app");
  EXPECT_EQ(folder_to_keep(dir.path() / "disk" / "a.pdf", data), fs::canonical(dir.path() / "disk"));
  for (const fs::path& file : {data / "a.pdf", data / "sessions" / "a.md", dir.path() / "disk" / "app" / "a.pdf"}) {
    EXPECT_EQ(folder_to_keep(file, data).error(),
              "The folder \"" + fs::canonical(file.parent_path()).string() +
                  "\" is inside the app's own data folder, so it cannot be the export folder. Choose another folder.")
        << file;
  }
}

}  // namespace
}  // namespace export_plugin
