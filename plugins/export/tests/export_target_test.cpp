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

  const std::string in_folder = " PDFs are saved in the export folder, \"" + exports.string() + "\".";
  const auto outside = [&](const fs::path& p) {
    return "Export refused: \"" + p.string() + "\" is outside the export folder, \"" + exports.string() +
           "\", where PDFs are saved.";
  };
  const auto not_pdf_name = [](const std::string& p) {
    return "Export refused: \"" + p + "\" is not the name of a PDF file: the name must end in \".pdf\".";
  };
  const auto in_data = [](const fs::path& p) {
    return "Export refused: \"" + p.string() + "\" is inside the app's own data folder, which an export never writes to.";
  };
  const auto exists = [](const fs::path& p) {
    return "Export refused: \"" + p.string() + "\" already exists and is not a PDF; it was left as it is.";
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

  // An export folder inside the data folder (a setting a page may write) does not open it.
  const ExportFolders in_the_data{.export_folder = data, .data_folder = data};
  EXPECT_EQ(resolve_export_target((data / "a.pdf").string(), in_the_data).error(), in_data(data / "a.pdf"));
}

}  // namespace
}  // namespace export_plugin
