// The stock "dialog" plugin on the headless backend: file choosers answered from the queue file,
// the options as the desktop services receive them, and what is refused.
#include "host/asset_scope.hpp"
#include "host/picked_files.hpp"
#include "host/stock.hpp"
#include "host/testing/bridge_answers.hpp"
#include "host/testing/headless_app.hpp"
#include "host/testing/virtual_desktop.hpp"

#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace host {
namespace {

using nlohmann::json;
using testing::HeadlessApp;
using testing::rejected;
using testing::resolved;

struct DialogApp {
  explicit DialogApp(std::filesystem::path answers)
      : app([](Builder& builder) { builder.plugin(stock::dialog_plugin()); },
            {.dialog_answers_file = std::move(answers)}) {}

  json call(const std::string& command, json options) const {
    return app.call(plugin, command, {{"options", std::move(options)}});
  }
  std::vector<FileDialog> asked() const { return virtual_desktop(app.handle().backend())->file_dialogs(); }

  Plugin plugin = stock::dialog_plugin();
  HeadlessApp app;
};

TEST(DialogPlugin, ChoosersTakeTheQueuedAnswersInOrderWithTheirOptionsPassedThrough) {
  test_support::TempDir dir;
  const auto queue = dir.write_file("answers.json", R"(["/home/u/talk.wav", null, "/home/u/exports", "/home/u/notes.pdf"])");
  DialogApp t(queue);

  EXPECT_EQ(resolved(t.call("open", {{"title", "Import recording"},
                                     {"filters", {{{"name", "Audio"}, {"extensions", {"wav", "MP3"}}},
                                                  {{"name", "All files"}, {"extensions", {"*"}}}}},
                                     {"defaultPath", "/home/u"}})),
            "/home/u/talk.wav");
  EXPECT_EQ(dir.read_file("answers.json"), R"([null,"/home/u/exports","/home/u/notes.pdf"])");
  EXPECT_EQ(resolved(t.call("open", json::object())), nullptr);  // a queued cancel
  EXPECT_EQ(resolved(t.call("open", {{"directory", true}, {"title", nullptr}})), "/home/u/exports");
  EXPECT_EQ(resolved(t.call("save", {{"defaultPath", "/home/u/exports/Weekly sync.pdf"},
                                     {"filters", {{{"name", "PDF"}, {"extensions", {"pdf"}}}}}})),
            "/home/u/notes.pdf");
  EXPECT_EQ(dir.read_file("answers.json"), "[]");
  EXPECT_EQ(resolved(t.call("save", json::object())), nullptr);  // nothing queued: cancelled

  const std::vector<FileDialog> expected{
      {.kind = FileDialog::Kind::open_file,
       .title = "Import recording",
       .filters = {{"Audio", {"wav", "MP3"}}, {"All files", {"*"}}},
       .default_path = "/home/u",
       .parent = "main"},
      {.kind = FileDialog::Kind::open_file, .parent = "main"},
      {.kind = FileDialog::Kind::open_folder, .parent = "main"},
      {.kind = FileDialog::Kind::save,
       .filters = {{"PDF", {"pdf"}}},
       .default_path = "/home/u/exports/Weekly sync.pdf",
       .parent = "main"},
      {.kind = FileDialog::Kind::save, .parent = "main"},
  };
  EXPECT_EQ(t.asked(), expected);
}

TEST(DialogPlugin, AQueueThatIsMissingUnreadableOrMalformedCancelsAndIsLeftAsItIs) {
  test_support::TempDir dir;
  std::filesystem::create_directory(dir.path() / "a-folder");
  struct Case {
    std::string name;
    std::optional<std::string> content;  // none: the file is not written
  };
  const std::vector<Case> cases{
      {"missing", std::nullopt}, {"empty", ""},           {"not-json", "[\"/tmp/a\""},
      {"object", R"({"a": 1})"}, {"a-number", "[1, \"/tmp/b\"]"}, {"nested", R"([["/tmp/c"]])"},
      {"a-folder", std::nullopt},  // cannot be read as a file
  };
  for (const auto& c : cases) {
    const auto file = dir.path() / c.name;
    if (c.content) dir.write_file(c.name, *c.content);
    DialogApp t(file);
    EXPECT_EQ(resolved(t.call("open", json::object())), nullptr) << c.name;
    if (c.content) {
      EXPECT_EQ(dir.read_file(c.name), *c.content) << c.name;
    } else if (c.name == "missing") {
      EXPECT_FALSE(std::filesystem::exists(file));
    }
  }
  DialogApp none({});  // no queue named at all
  EXPECT_EQ(resolved(none.call("save", json::object())), nullptr);
}

TEST(DialogPlugin, ABrowsersUserSeesNoChooserATestsQueueStandsInForOne) {
  test_support::TempDir dir;
  DialogApp browser({});
  EXPECT_EQ(resolved(browser.app.call(browser.plugin, "available", json::object())), false);
  DialogApp queued(dir.path() / "answers.json");
  EXPECT_EQ(resolved(queued.app.call(queued.plugin, "available", json::object())), true);
}

TEST(DialogPlugin, RefusesExtensionsThatAreNoPlainSuffixAndOptionsOfTheWrongShape) {
  test_support::TempDir dir;
  const auto queue = dir.write_file("answers.json", R"(["/tmp/kept"])");
  DialogApp t(queue);
  for (const std::string extension : {".mp3", "m*3", "wa?", "[mw]av", "a/b", "", "x\\y"}) {
    const json filters = {{{"name", "Bad"}, {"extensions", {"wav", extension}}}};
    EXPECT_EQ(rejected(t.call("open", {{"filters", filters}})), "invalid file name extension in a filter: " + extension);
    EXPECT_EQ(rejected(t.call("save", {{"filters", filters}})), "invalid file name extension in a filter: " + extension);
  }
  EXPECT_EQ(rejected(t.app.call(t.plugin, "open", json::object())),
            "invalid args `options` for command `open`: command open missing required key options");
  EXPECT_EQ(rejected(t.call("open", {{"directory", "yes"}})).rfind("invalid args `options` for command `open`: ", 0), 0u);
  // Nothing was shown, so the queued answer is still there.
  EXPECT_TRUE(t.asked().empty());
  EXPECT_EQ(dir.read_file("answers.json"), R"(["/tmp/kept"])");
}

TEST(DialogPlugin, AChosenFileIsGrantedToTheAssetScopeAFolderOrASavedPathIsNot) {
  test_support::TempDir dir;
  const auto chosen = dir.write_file("talk.wav", "RIFF");
  const auto other = dir.write_file("other.wav", "RIFF");
  std::filesystem::create_directory(dir.path() / "exports");
  const auto saved = dir.write_file("notes.pdf", "%PDF");
  const json answers = {chosen.string(), (dir.path() / "exports").string(), saved.string()};
  const auto queue = dir.write_file("answers.json", answers.dump());
  auto scope = std::make_shared<AssetScope>();
  HeadlessApp app([&](Builder& builder) { builder.plugin(stock::dialog_plugin()).asset_scope(scope); },
                  {.dialog_answers_file = queue});
  const auto plugin = stock::dialog_plugin();
  EXPECT_EQ(resolved(app.call(plugin, "open", {{"options", json::object()}})), chosen.string());
  EXPECT_EQ(resolved(app.call(plugin, "open", {{"options", {{"directory", true}}}})), (dir.path() / "exports").string());
  EXPECT_EQ(resolved(app.call(plugin, "save", {{"options", json::object()}})), saved.string());
  EXPECT_TRUE(scope->allows(std::filesystem::canonical(chosen)));
  EXPECT_FALSE(scope->allows(std::filesystem::canonical(other)));
  EXPECT_FALSE(scope->allows(std::filesystem::canonical(saved)));
}

// Each answer is recorded for the window that asked (what its commands may then read or write), and
// a chooser the page gives no full path starts where the user would look: saving, in the export
// folder with the page's name proposed; opening, in the last folder used, else the home.
TEST(DialogPlugin, RecordsEachAnswerForItsWindowAndStartsInTheExportFolderOrTheLastFolder) {
  test_support::TempDir dir;
  const auto home = dir.path() / "home";
  const auto exports = dir.path() / "media" / "usb" / "Exports";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(exports);
  const auto talk = dir.write_file("media/usb/talks/talk.wav", "RIFF");
  const json answers = {talk.string(), (exports / "Weekly.pdf").string(), nullptr, nullptr, (dir.path() / "media").string()};
  const auto queue = dir.write_file("answers.json", answers.dump());
  const stock::DialogOptions options{.save_folder = [exports](const AppHandle&) { return std::optional(exports); },
                                     .home = home};
  const auto plugin = stock::dialog_plugin(options);
  HeadlessApp app([&](Builder& builder) { builder.plugin(stock::dialog_plugin(options)); }, {.dialog_answers_file = queue});
  const auto open = [&](json o) { return resolved(app.call(plugin, "open", {{"options", std::move(o)}})); };
  const auto save = [&](json o) { return resolved(app.call(plugin, "save", {{"options", std::move(o)}})); };

  EXPECT_EQ(open(json::object()), talk.string());
  EXPECT_EQ(save({{"defaultPath", "Weekly.pdf"}}), (exports / "Weekly.pdf").string());
  EXPECT_EQ(open({{"title", "Again"}}), nullptr);
  EXPECT_EQ(save({{"defaultPath", "/tmp/elsewhere/x.pdf"}}), nullptr);
  EXPECT_EQ(open({{"directory", true}}), (dir.path() / "media").string());

  std::vector<std::optional<std::string>> started;
  for (const auto& asked : virtual_desktop(app.handle().backend())->file_dialogs()) started.push_back(asked.default_path);
  EXPECT_EQ(started, (std::vector<std::optional<std::string>>{home.string(), (exports / "Weekly.pdf").string(),
                                                              exports.string(), "/tmp/elsewhere/x.pdf", exports.string()}));

  auto picked = app.handle().try_state<PickedFiles>();
  ASSERT_TRUE(picked);
  EXPECT_TRUE(picked->holds("main", PickedFiles::Kind::opened, talk));
  EXPECT_TRUE(picked->holds("main", PickedFiles::Kind::opened, dir.path() / "media/usb/talks/../talks/talk.wav"));
  EXPECT_FALSE(picked->holds("main", PickedFiles::Kind::saved, talk));
  EXPECT_FALSE(picked->holds("note-1", PickedFiles::Kind::opened, talk));
  EXPECT_TRUE(picked->holds("main", PickedFiles::Kind::saved, exports / "Weekly.pdf"));
  EXPECT_TRUE(picked->holds("main", PickedFiles::Kind::folder, dir.path() / "media"));
  EXPECT_FALSE(picked->holds("main", PickedFiles::Kind::opened, "talk.wav"));
  EXPECT_EQ(picked->last_folder("main"), dir.path() / "media");

  // A file named for saving is the user's choice for one write: the first takes it, and it still shows
  // as chosen (the opener reveals it); the chooser's next answer of that file gives it again.
  EXPECT_FALSE(picked->take_save("note-1", exports / "Weekly.pdf"));
  EXPECT_FALSE(picked->take_save("main", talk));
  EXPECT_EQ(take_save_pick(app.handle(), "main", exports / "Weekly.pdf"), SavePick::this_file);
  EXPECT_EQ(take_save_pick(app.handle(), "main", exports / "Weekly.pdf"), SavePick::none);
  EXPECT_TRUE(picked->holds("main", PickedFiles::Kind::saved, exports / "Weekly.pdf"));
  picked->record("main", PickedFiles::Kind::saved, exports / "Weekly");
  EXPECT_EQ(take_save_pick(app.handle(), "main", exports / "Weekly.md"), SavePick::without_extension);
  EXPECT_FALSE(picked->take_save("main", exports / "Weekly"));
}

// One queue answers both kinds: a two-button message dialog takes a true or false at its head, a
// chooser a path or null; a head of the other kind is left for its own dialog (the chooser cancelled,
// the message dialog kept open). Without a queue no message dialog reaches anyone.
TEST(VirtualDesktopQueue, MessageDialogsTakeBooleansAndChoosersPathsFromOneQueue) {
  test_support::TempDir dir;
  const auto queue = dir.write_file("answers.json", R"([true, "/home/u/talk.wav", false])");
  std::vector<std::function<void()>> posted;
  VirtualDesktop desktop(
      [&](std::function<void()> job) {
        posted.push_back(std::move(job));
        return true;
      },
      queue);
  EXPECT_TRUE(desktop.reaches_the_user());
  EXPECT_FALSE(VirtualDesktop([](std::function<void()>) { return true; }).reaches_the_user());

  std::vector<std::string> answers;
  const auto run_posted = [&] {
    for (auto& job : posted) job();
    posted.clear();
  };
  const MessageDialog approval{.title = "Approve?", .message = "m", .buttons = std::pair{"Approve", "Cancel"}};
  const auto confirm = [&](bool confirmed) { answers.push_back(confirmed ? "approved" : "declined"); };
  const auto choose = [&](std::optional<std::string> path) { answers.push_back(path.value_or("cancelled")); };

  desktop.show_message_dialog(approval, confirm);
  desktop.show_message_dialog(approval, confirm);  // a path at the head: stays open
  desktop.show_file_dialog({}, choose);
  desktop.show_file_dialog({}, choose);  // a boolean at the head: cancelled, the boolean kept
  desktop.show_message_dialog({.title = "Note", .message = "m"}, confirm);  // one button: never from the queue
  desktop.show_message_dialog(approval, confirm);
  run_posted();
  EXPECT_EQ(answers, (std::vector<std::string>{"approved", "/home/u/talk.wav", "cancelled", "declined"}));
  EXPECT_EQ(dir.read_file("answers.json"), "[]");
  EXPECT_EQ(desktop.open_dialogs().size(), 2u);
}

}  // namespace
}  // namespace host
