#include <export-plugin/plugin.hpp>

#include <export-core/input_bounds.hpp>
#include <host/asset_scope.hpp>
#include <host/picked_files.hpp>
#include <plugin_test_app.hpp>
#include <settings-plugin/startup_snapshot.hpp>
#include <test-support/scoped_env.hpp>
#include <test-support/temp_dir.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace plugin_testing;
using ::testing::HasSubstr;

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  char buffer[4096];
  for (std::size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  if (pipe) ::pclose(pipe);
  return out;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A home with the app's data folder and ~/Documents, which is no export folder until one is kept.
struct ExportPlugin : ::testing::Test {
  ExportPlugin() {
    env.set("HOME", home.string());
    fs::create_directories(exports);
    fs::create_directories(data);
  }

  // The folder kept as the export folder, as keep_export_folder stores it.
  void keep_folder(const fs::path& folder) {
    dir.write_file("home/.local/share/brevanto/settings.json",
                   json{{"general", {{"export_directory", folder.string()}}}}.dump());
  }

  host::Plugin with_typesetter(export_core::Typesetter typesetter) {
    return export_plugin::init_export_plugin({.typesetter = std::move(typesetter)});
  }
  // A shell script standing in for the typesetter.
  host::Plugin with_fake(const std::string& script) {
    const fs::path path = dir.write_file("fake/typst", "#!/bin/sh\n" + script + "\n");
    fs::permissions(path, fs::perms::owner_all);
    return with_typesetter(export_core::typesetter_in(path.parent_path()));
  }
  // The application as the app has it: the settings' folders known.
  std::unique_ptr<PluginTestApp> app_with(const host::Plugin& export_plugin) {
    auto app = std::make_unique<PluginTestApp>(std::vector<host::Plugin>{export_plugin});
    app->handle().manage(settings_plugin::StartupSnapshot{data});
    return app;
  }

  test_support::TempDir dir;
  test_support::ScopedEnv env;
  const fs::path home = dir.path() / "home";
  const fs::path exports = home / "Documents";
  const fs::path data = home / ".local/share/brevanto";
  host::Plugin plugin = with_typesetter(export_core::typesetter_in(BREVANTO_TYPESETTER_DIR));
};

TEST_F(ExportPlugin, WritesThePdfAndAnswersWhereItWent) {
  auto app = app_with(plugin);
  keep_folder(exports);
  const fs::path out = exports / "meeting.pdf";
  const json input = {{"enhancedMd", "## Decisions\n\nShip it."},
                      {"memoMd", nullptr},
                      {"transcript", {{"items", {{{"speaker", nullptr}, {"text", "Hello."}}, {{"text", "Bye."}, {"extra", 1}}}}}},
                      {"metadata", {{"title", "Weekly"}, {"createdAt", "Today"}, {"participants", json::array()},
                                    {"eventTitle", nullptr}, {"unknown", {{"deep", true}}}}},
                      {"somethingElse", "ignored"}};
  EXPECT_EQ(app->call(plugin, "export", {{"path", out.string()}, {"input", input}}), resolved(out.string()));
  EXPECT_EQ(names_in(exports), std::vector<std::string>{"meeting.pdf"});
  EXPECT_THAT(run("pdfinfo '" + out.string() + "'"), HasSubstr("Pages:           3\n"));
  EXPECT_THAT(run("pdftotext -raw '" + out.string() + "' -"), HasSubstr("Transcript\nUnknown: Hello.\nUnknown: Bye."));

  // Only the notes, empty: a document with nothing but the preamble's settings.
  const fs::path empty = exports / "empty.pdf";
  EXPECT_EQ(app->call(plugin, "export", {{"path", empty.string()}, {"input", {{"enhancedMd", ""}}}}), resolved(empty.string()));
  EXPECT_THAT(run("pdfinfo '" + empty.string() + "'"), HasSubstr("Pages:           1\n"));
  EXPECT_EQ(run("pdftotext -raw '" + empty.string() + "' -"), "\f");
}

// Without a folder the user kept, only a file chosen in the save dialog is written: not ~/Documents, not
// a PDF of the user's in a folder there.
TEST_F(ExportPlugin, WithoutAKeptFolderOnlyAChosenFileIsWritten) {
  auto app = app_with(plugin);
  fs::create_directories(exports / "Papers");
  dir.write_file("home/Documents/Papers/paper.pdf", "%PDF-1.4 the user's paper");
  const json input = {{"enhancedMd", "PWNED"}};
  for (const fs::path& path : {exports / "Papers" / "paper.pdf", exports / "new.pdf", home / "new.pdf"}) {
    EXPECT_EQ(app->call(plugin, "export", {{"path", path.string()}, {"input", input}}),
              rejected("Export refused: \"" + path.string() +
                       "\" was not chosen in the save dialog, and no export folder is kept. Export again and choose the "
                       "place in the dialog."))
        << path;
  }
  EXPECT_EQ(app->call(plugin, "export", {{"path", "new.pdf"}, {"input", input}}),
            rejected("Export refused: \"new.pdf\" is not a full path. PDFs are saved where you choose in the save dialog."));
  EXPECT_EQ(dir.read_file("home/Documents/Papers/paper.pdf"), "%PDF-1.4 the user's paper");
  EXPECT_EQ(names_in(exports), std::vector<std::string>{"Papers"});
}

// In the kept folder an export is a new file: a PDF there keeps its bytes and the export takes the first
// free name, which the answer gives. Only the very file the user chose in the save dialog is replaced;
// one chosen without its ".pdf" is not that file.
TEST_F(ExportPlugin, ReplacesOnlyTheFileTheUserChose) {
  auto app = app_with(plugin);
  auto picked = std::make_shared<host::PickedFiles>();
  app->handle().manage_shared(picked);
  keep_folder(exports);
  const fs::path disk = dir.path() / "media" / "usb";
  fs::create_directories(disk);
  fs::create_directories(exports / "Sub");
  dir.write_file("home/Documents/Weekly.pdf", "%PDF-1.4 the user's own");
  dir.write_file("home/Documents/Weekly (2).pdf", "%PDF-1.4 another");
  dir.write_file("home/Documents/Sub/Weekly.pdf", "%PDF-1.4 in a folder of the user's");
  dir.write_file("media/usb/talk.pdf", "%PDF-1.4 an earlier talk");
  dir.write_file("media/usb/chosen.pdf", "%PDF-1.4 to be replaced");
  picked->record("main", host::PickedFiles::Kind::saved, disk / "talk");
  picked->record("main", host::PickedFiles::Kind::saved, disk / "chosen.pdf");
  const json input = {{"enhancedMd", "Ship it."}};
  const auto export_to = [&](const fs::path& path) { return app->call(plugin, "export", {{"path", path.string()}, {"input", input}}); };

  EXPECT_EQ(export_to(exports / "Weekly.pdf"), resolved((exports / "Weekly (3).pdf").string()));
  EXPECT_EQ(export_to(exports / "Weekly.pdf"), resolved((exports / "Weekly (4).pdf").string()));
  EXPECT_EQ(export_to(exports / "Sub" / "Weekly.pdf"),
            rejected("Export refused: \"" + (exports / "Sub" / "Weekly.pdf").string() + "\" is not in the export folder, \"" +
                     exports.string() + "\", and was not chosen in the save dialog. Export again and choose the place in the dialog."));
  EXPECT_EQ(export_to(disk / "talk.pdf"), resolved((disk / "talk (2).pdf").string()));
  EXPECT_EQ(export_to(disk / "chosen.pdf"), resolved((disk / "chosen.pdf").string()));

  EXPECT_EQ(dir.read_file("home/Documents/Weekly.pdf"), "%PDF-1.4 the user's own");
  EXPECT_EQ(dir.read_file("home/Documents/Weekly (2).pdf"), "%PDF-1.4 another");
  EXPECT_EQ(dir.read_file("home/Documents/Sub/Weekly.pdf"), "%PDF-1.4 in a folder of the user's");
  EXPECT_EQ(dir.read_file("media/usb/talk.pdf"), "%PDF-1.4 an earlier talk");
  EXPECT_THAT(run("pdftotext -raw '" + (disk / "chosen.pdf").string() + "' -"), HasSubstr("Ship it."));
  EXPECT_THAT(run("pdftotext -raw '" + (exports / "Weekly (4).pdf").string() + "' -"), HasSubstr("Ship it."));
  EXPECT_EQ(names_in(exports), (std::vector<std::string>{"Sub", "Weekly (2).pdf", "Weekly (3).pdf", "Weekly (4).pdf", "Weekly.pdf"}));
  EXPECT_EQ(names_in(disk), (std::vector<std::string>{"chosen.pdf", "talk (2).pdf", "talk.pdf"}));
}

// A file chosen in the save dialog is the user's choice for the export it was chosen for: the next
// exports of that name (other sessions of the same title, no dialog shown) are new files beside it in
// the kept folder, and outside it are refused, until the user chooses the file again.
TEST_F(ExportPlugin, APickCountsForTheExportItWasMadeForOnly) {
  auto app = app_with(plugin);
  auto picked = std::make_shared<host::PickedFiles>();
  app->handle().manage_shared(picked);
  const fs::path disk = dir.path() / "media" / "usb";
  fs::create_directories(disk);
  picked->record("main", host::PickedFiles::Kind::saved, exports / "Untitled session.pdf");
  picked->record("main", host::PickedFiles::Kind::saved, disk / "talk.pdf");
  keep_folder(exports);
  const auto export_to = [&](const fs::path& path, const std::string& text) {
    return app->call(plugin, "export", {{"path", path.string()}, {"input", {{"enhancedMd", text}}}});
  };
  const auto text_of = [](const fs::path& path) { return run("pdftotext -raw '" + path.string() + "' -"); };

  EXPECT_EQ(export_to(exports / "Untitled session.pdf", "The first session."), resolved((exports / "Untitled session.pdf").string()));
  EXPECT_EQ(export_to(exports / "Untitled session.pdf", "The second session."),
            resolved((exports / "Untitled session (2).pdf").string()));
  EXPECT_EQ(export_to(exports / "Untitled session.pdf", "The third session."),
            resolved((exports / "Untitled session (3).pdf").string()));
  EXPECT_THAT(text_of(exports / "Untitled session.pdf"), HasSubstr("The first session."));
  EXPECT_THAT(text_of(exports / "Untitled session (2).pdf"), HasSubstr("The second session."));

  EXPECT_EQ(export_to(disk / "talk.pdf", "Chosen."), resolved((disk / "talk.pdf").string()));
  EXPECT_EQ(export_to(disk / "talk.pdf", "Not chosen."),
            rejected("Export refused: \"" + (disk / "talk.pdf").string() + "\" is not in the export folder, \"" + exports.string() +
                     "\", and was not chosen in the save dialog. Export again and choose the place in the dialog."));
  // Chosen again (the dialog asked before replacing it): replaced again.
  picked->record("main", host::PickedFiles::Kind::saved, disk / "talk.pdf");
  EXPECT_EQ(export_to(disk / "talk.pdf", "Chosen again."), resolved((disk / "talk.pdf").string()));
  EXPECT_THAT(text_of(disk / "talk.pdf"), HasSubstr("Chosen again."));
  EXPECT_EQ(names_in(disk), std::vector<std::string>{"talk.pdf"});
}

TEST_F(ExportPlugin, MalformedArgumentsWriteNothing) {
  auto app = app_with(plugin);
  const fs::path out = exports / "meeting.pdf";
  const json metadata = {{"title", "T"}, {"createdAt", "D"}, {"participants", json::array()}};
  const auto without = [](json value, const char* key) {
    value.erase(key);
    return value;
  };
  const struct {
    json args;
    std::string error;
  } cases[] = {
      {{{"input", {{"enhancedMd", ""}}}}, "invalid args `path` for command `export`: command export missing required key path"},
      {{{"path", out.string()}}, "invalid args `input` for command `export`: command export missing required key input"},
      {{{"path", out.string()}, {"input", json::object()}},
       "invalid args `input` for command `export`: missing field `enhancedMd`"},
      {{{"path", out.string()}, {"input", {{"enhancedMd", 3}}}},
       "invalid args `input` for command `export`: invalid type: integer `3`, expected a string"},
      {{{"path", out.string()}, {"input", {{"enhancedMd", ""}, {"metadata", without(metadata, "title")}}}},
       "invalid args `input` for command `export`: missing field `title`"},
      {{{"path", out.string()}, {"input", {{"enhancedMd", ""}, {"metadata", without(metadata, "createdAt")}}}},
       "invalid args `input` for command `export`: missing field `createdAt`"},
      {{{"path", out.string()}, {"input", {{"enhancedMd", ""}, {"metadata", without(metadata, "participants")}}}},
       "invalid args `input` for command `export`: missing field `participants`"},
      {{{"path", out.string()}, {"input", {{"enhancedMd", ""}, {"transcript", json::object()}}}},
       "invalid args `input` for command `export`: missing field `items`"},
      {{{"path", out.string()}, {"input", {{"enhancedMd", ""}, {"transcript", {{"items", {{{"speaker", "A"}}}}}}}}},
       "invalid args `input` for command `export`: missing field `text`"},
  };
  for (const auto& c : cases) EXPECT_EQ(app->call(plugin, "export", c.args), rejected(c.error)) << c.args.dump();
  EXPECT_TRUE(fs::is_empty(exports));
}

TEST_F(ExportPlugin, FailuresKeepWhatWasAtThePath) {
  const json input = {{"enhancedMd", "Notes"}};
  {
    // The kept folder is gone: nothing is created in its place.
    auto app = app_with(plugin);
    keep_folder(exports / "missing");
    EXPECT_EQ(app->call(plugin, "export", {{"path", (exports / "missing" / "m.pdf").string()}, {"input", input}}),
              rejected("No such file or directory (os error 2)"));
    EXPECT_FALSE(fs::exists(exports / "missing"));
    // The file chosen in the save dialog is a folder by now.
    auto picked = std::make_shared<host::PickedFiles>();
    app->handle().manage_shared(picked);
    picked->record("main", host::PickedFiles::Kind::saved, exports / "folder.pdf");
    fs::create_directories(exports / "folder.pdf" / "inside");
    EXPECT_EQ(app->call(plugin, "export", {{"path", (exports / "folder.pdf").string()}, {"input", input}}),
              rejected("Is a directory (os error 21)"));
    EXPECT_EQ(names_in(exports), std::vector<std::string>{"folder.pdf"});
    EXPECT_TRUE(fs::exists(exports / "folder.pdf" / "inside"));
  }

  keep_folder(exports);
  const fs::path out = dir.write_file("home/Documents/keep.pdf", "%PDF- an earlier export");
  const struct {
    std::string script;
    std::string error;
  } cases[] = {
      {"echo 'main.typ:9:1: error: unclosed delimiter' >&2\nexit 1",
       "typst compile error: [main.typ:9:1: error: unclosed delimiter]"},
      {"exit 0", "typst PDF error: [no readable PDF: No such file or directory]"},
  };
  for (const auto& c : cases) {
    auto failing = with_fake(c.script);
    auto app = app_with(failing);
    EXPECT_EQ(app->call(failing, "export", {{"path", out.string()}, {"input", input}}), rejected(c.error));
    EXPECT_EQ(dir.read_file("home/Documents/keep.pdf"), "%PDF- an earlier export");
  }
  auto missing = with_typesetter(export_core::typesetter_in(dir.path() / "nowhere"));
  auto app = app_with(missing);
  EXPECT_EQ(app->call(missing, "export", {{"path", out.string()}, {"input", input}}),
            rejected("typst compile error: [typesetter not available: No such file or directory]"));
  EXPECT_EQ(names_in(exports), (std::vector<std::string>{"folder.pdf", "keep.pdf"}));
}

// What a page may not do: write outside the export folder, over the app's own files or a file that is
// not a PDF, or hand the typesetter more than it is allowed. Nothing is typeset then.
TEST_F(ExportPlugin, RefusesTargetsAndInputsPastTheRulesBeforeTypesetting) {
  const fs::path started = dir.path() / "typesetter-started";
  auto watched = with_fake(": > '" + started.string() + "'\nexit 1");
  auto app = app_with(watched);
  const fs::path bashrc = dir.write_file("home/.bashrc", "export PATH");
  keep_folder(exports);
  const std::string kept = dir.read_file("home/.local/share/brevanto/settings.json");
  dir.write_file("home/Documents/notes.txt", "mine");
  const json small = {{"enhancedMd", "Notes"}};
  const struct {
    std::string path;
    json input;
    std::string error;
  } cases[] = {
      {bashrc.string(), small,
       "Export refused: \"" + bashrc.string() + "\" is not the name of a PDF file: the name must end in \".pdf\"."},
      {(data / "settings.pdf").string(), small,
       "Export refused: \"" + (data / "settings.pdf").string() +
           "\" is inside the app's own data folder, which an export never writes to. Choose a folder outside it."},
      {"meeting.pdf", small,
       "Export refused: \"meeting.pdf\" is not a full path. PDFs are saved in the export folder, \"" + exports.string() +
           "\", or where you choose in the save dialog."},
      {(home / "meeting.pdf").string(), small,
       "Export refused: \"" + (home / "meeting.pdf").string() + "\" is not in the export folder, \"" + exports.string() +
           "\", and was not chosen in the save dialog. Export again and choose the place in the dialog."},
      {(exports / "big.pdf").string(), {{"enhancedMd", std::string(export_core::kMaxExportTextBytes + 1, 'x')}},
       "This meeting is too long to export as a PDF: its text is 513 KB, and an export holds at most 512 KB."},
      {(exports / "deep.pdf").string(), {{"enhancedMd", std::string(50'000, '>') + " deep"}},
       "The summary is nested too deeply to export as a PDF: its quotes, lists or emphasis go 50,000 levels deep, and an "
       "export allows 16."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app->call(watched, "export", {{"path", c.path}, {"input", c.input}}), rejected(c.error)) << c.path;
  }
  EXPECT_FALSE(fs::exists(started));
  EXPECT_EQ(dir.read_file("home/.bashrc"), "export PATH");
  EXPECT_EQ(dir.read_file("home/.local/share/brevanto/settings.json"), kept);
  EXPECT_EQ(names_in(exports), std::vector<std::string>{"notes.txt"});

  // The export folder the settings name is the one that counts, read at each export.
  keep_folder(home / "Exports");
  fs::create_directories(home / "Exports");
  EXPECT_EQ(app->call(watched, "export", {{"path", (exports / "m.pdf").string()}, {"input", small}}),
            rejected("Export refused: \"" + (exports / "m.pdf").string() + "\" is not in the export folder, \"" +
                     (home / "Exports").string() +
                     "\", and was not chosen in the save dialog. Export again and choose the place in the dialog."));
  EXPECT_EQ(app->call(watched, "export", {{"path", (home / "Exports/m.pdf").string()}, {"input", small}}),
            rejected("typst compile error: [typesetter exited with code 1]"));
  EXPECT_TRUE(fs::exists(started));
}

// What the user chose in the back end's save dialog, for the window that asked: that file may be
// exported to wherever it lies, and its folder kept as the export folder; the same path from another
// window, or one never chosen, is refused, and the data folder is never kept.
TEST_F(ExportPlugin, AFileChosenInTheSaveDialogIsExportedAndItsFolderKept) {
  const fs::path started = dir.path() / "typesetter-started";
  auto watched = with_fake(": > '" + started.string() + "'\nexit 1");
  auto app = app_with(watched);
  auto picked = std::make_shared<host::PickedFiles>();
  app->handle().manage_shared(picked);
  const fs::path disk = dir.path() / "media" / "usb";
  fs::create_directories(disk);
  picked->record("main", host::PickedFiles::Kind::saved, disk / "talk.pdf");
  picked->record("main", host::PickedFiles::Kind::saved, data / "sessions" / "x.pdf");
  picked->record("main", host::PickedFiles::Kind::opened, disk / "read.pdf");
  const json small = {{"enhancedMd", "Notes"}};
  const auto in_main = [&](const std::string& command, json args) { return app->call(watched, command, std::move(args)); };
  const auto in_note = [&](const std::string& command, json args) {
    return call_plugin(app->handle(), watched, command, std::move(args), std::make_shared<host::testing::RecordingPage>("note-1"));
  };
  const std::string not_chosen =
      "Only a folder you chose in a file dialog can become the export folder. Choose the folder in Settings or when you export.";

  EXPECT_EQ(in_main("export", {{"path", (disk / "talk.pdf").string()}, {"input", small}}),
            rejected("typst compile error: [typesetter exited with code 1]"));
  EXPECT_TRUE(fs::exists(started));
  fs::remove(started);
  for (const fs::path& other : {disk / "read.pdf", disk / "other.pdf"}) {
    EXPECT_THAT(in_main("export", {{"path", other.string()}, {"input", small}})["error"].get<std::string>(),
                HasSubstr("was not chosen in the save dialog")) << other;
  }
  EXPECT_THAT(in_note("export", {{"path", (disk / "talk.pdf").string()}, {"input", small}})["error"].get<std::string>(),
              HasSubstr("was not chosen in the save dialog"));
  EXPECT_FALSE(fs::exists(started));

  EXPECT_EQ(in_note("keep_export_folder", {{"path", (disk / "talk.pdf").string()}}), rejected(not_chosen));
  EXPECT_EQ(in_main("keep_export_folder", {{"path", (disk / "read.pdf").string()}}), rejected(not_chosen));
  EXPECT_EQ(in_main("keep_export_folder", {{"path", (data / "sessions" / "x.pdf").string()}}),
            rejected("The folder \"" + (data / "sessions").string() +
                     "\" is inside the app's own data folder, so it cannot be the export folder. Choose another folder."));
  EXPECT_FALSE(fs::exists(data / "settings.json"));
  EXPECT_EQ(in_main("keep_export_folder", {{"path", (disk / "talk.pdf").string()}}), resolved(disk.string()));
  EXPECT_EQ(json::parse(dir.read_file("home/.local/share/brevanto/settings.json")),
            json({{"general", {{"export_directory", disk.string()}}}}));
  // Kept, the folder takes later exports without a dialog.
  EXPECT_EQ(in_main("export", {{"path", (disk / "next.pdf").string()}, {"input", small}}),
            rejected("typst compile error: [typesetter exited with code 1]"));
}

// Settings' "Change…": a folder chosen in the folder dialog becomes the export folder itself; "Clear"
// forgets it, and exports into it are refused again until one is kept.
TEST_F(ExportPlugin, AFolderChosenInTheFolderDialogIsKeptAndClearingForgetsIt) {
  auto app = app_with(plugin);
  auto picked = std::make_shared<host::PickedFiles>();
  app->handle().manage_shared(picked);
  const fs::path disk = dir.path() / "media" / "usb";
  fs::create_directories(disk / "Meetings");
  picked->record("main", host::PickedFiles::Kind::folder, disk / "Meetings");
  picked->record("main", host::PickedFiles::Kind::folder, data / "sessions");
  const auto stored = [&] { return json::parse(dir.read_file("home/.local/share/brevanto/settings.json")); };

  EXPECT_EQ(app->call(plugin, "keep_export_folder", {{"path", disk.string()}}),
            rejected("Only a folder you chose in a file dialog can become the export folder. Choose the folder in Settings or when "
                     "you export."));
  EXPECT_EQ(app->call(plugin, "keep_export_folder", {{"path", (data / "sessions").string()}}),
            rejected("The folder \"" + (data / "sessions").string() +
                     "\" is inside the app's own data folder, so it cannot be the export folder. Choose another folder."));
  EXPECT_EQ(app->call(plugin, "keep_export_folder", {{"path", (disk / "Meetings").string()}}), resolved((disk / "Meetings").string()));
  EXPECT_EQ(stored(), json({{"general", {{"export_directory", (disk / "Meetings").string()}}}}));

  EXPECT_EQ(app->call(plugin, "clear_export_folder"), resolved(nullptr));
  EXPECT_EQ(stored(), json({{"general", {{"export_directory", ""}}}}));
  const fs::path next = disk / "Meetings" / "next.pdf";
  EXPECT_EQ(app->call(plugin, "export", {{"path", next.string()}, {"input", {{"enhancedMd", "x"}}}}),
            rejected("Export refused: \"" + next.string() +
                     "\" was not chosen in the save dialog, and no export folder is kept. Export again and choose the place "
                     "in the dialog."));
  EXPECT_TRUE(fs::is_empty(disk / "Meetings"));
}

TEST_F(ExportPlugin, SetUpSweepsTheTypesetterFoldersACrashedRunLeft) {
  const fs::path root = dir.path() / "cache" / "export";
  dir.write_file("cache/export/.tmpCrash1/main.typ", "left behind");
  fs::last_write_time(root / ".tmpCrash1", fs::file_time_type::clock::now() - std::chrono::hours(1));
  PluginTestApp app({export_plugin::init_export_plugin({.temp_root = root})});
  EXPECT_TRUE(fs::is_empty(root));
}

TEST_F(ExportPlugin, ADownloadIsWrittenAmongTheTemporaryFilesAndOfferedByAssetUrl) {
  const fs::path root = dir.path() / "cache" / "export";
  host::Plugin downloads = export_plugin::init_export_plugin(
      {.typesetter = export_core::typesetter_in(BREVANTO_TYPESETTER_DIR), .temp_root = root});
  auto app = app_with(downloads);
  auto scope = std::make_shared<host::AssetScope>();
  app->handle().manage(scope);
  const json input = {{"enhancedMd", "Ship it."}};

  auto answer = app->call(downloads, "export_download", {{"fileName", "Weekly – 1.PDF"}, {"input", input}});
  ASSERT_EQ(answer["type"], "resolve") << answer.dump();
  const fs::path file = answer["value"].get<std::string>();
  EXPECT_EQ(file.filename(), "Weekly – 1.PDF");
  EXPECT_EQ(fs::canonical(file.parent_path().parent_path()), fs::canonical(root));
  EXPECT_TRUE(scope->allows(fs::canonical(file)));
  EXPECT_THAT(run("pdftotext -raw '" + file.string() + "' -"), HasSubstr("Ship it."));
  EXPECT_TRUE(fs::is_empty(exports));

  for (const char* name : {"", "notes.txt", "../up.pdf", "a/b.pdf", ".pdf", "..", "bad\\name.pdf"})
    EXPECT_EQ(app->call(downloads, "export_download", {{"fileName", name}, {"input", input}}),
              rejected("Export refused: \"" + std::string(name) +
                       "\" is not a PDF file name: a name of at most 200 bytes ending in \".pdf\", without folders."))
        << name;
  EXPECT_EQ(names_in(root).size(), 1u);
}

}  // namespace
