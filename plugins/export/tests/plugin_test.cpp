#include <export-plugin/plugin.hpp>

#include <plugin_test_app.hpp>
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

struct ExportPlugin : ::testing::Test {
  host::Plugin with_typesetter(export_core::Typesetter typesetter) {
    return export_plugin::init_export_plugin({.typesetter = std::move(typesetter)});
  }
  // A shell script standing in for the typesetter.
  host::Plugin with_fake(const std::string& script) {
    const fs::path path = dir.write_file("fake/typst", "#!/bin/sh\n" + script + "\n");
    fs::permissions(path, fs::perms::owner_all);
    return with_typesetter(export_core::typesetter_in(path.parent_path()));
  }

  test_support::TempDir dir;
  host::Plugin plugin = with_typesetter(export_core::typesetter_in(BREVANTO_TYPESETTER_DIR));
};

TEST_F(ExportPlugin, WritesThePdfAndReplacesAnEarlierFile) {
  PluginTestApp app({plugin});
  const fs::path out = dir.path() / "out" / "meeting.pdf";
  fs::create_directories(out.parent_path());
  dir.write_file("out/meeting.pdf", "an earlier export");
  const json input = {{"enhancedMd", "## Decisions\n\nShip it."},
                      {"memoMd", nullptr},
                      {"transcript", {{"items", {{{"speaker", nullptr}, {"text", "Hello."}}, {{"text", "Bye."}, {"extra", 1}}}}}},
                      {"metadata", {{"title", "Weekly"}, {"createdAt", "Today"}, {"participants", json::array()},
                                    {"eventTitle", nullptr}, {"unknown", {{"deep", true}}}}},
                      {"somethingElse", "ignored"}};
  EXPECT_EQ(app.call(plugin, "export", {{"path", out.string()}, {"input", input}}), resolved(nullptr));
  EXPECT_EQ(names_in(out.parent_path()), std::vector<std::string>{"meeting.pdf"});
  EXPECT_THAT(run("pdfinfo '" + out.string() + "'"), HasSubstr("Pages:           3\n"));
  EXPECT_THAT(run("pdftotext -raw '" + out.string() + "' -"), HasSubstr("Transcript\nUnknown: Hello.\nUnknown: Bye."));

  // Only the notes, empty: a document with nothing but the preamble's settings.
  EXPECT_EQ(app.call(plugin, "export", {{"path", out.string()}, {"input", {{"enhancedMd", ""}}}}), resolved(nullptr));
  EXPECT_THAT(run("pdfinfo '" + out.string() + "'"), HasSubstr("Pages:           1\n"));
  EXPECT_EQ(run("pdftotext -raw '" + out.string() + "' -"), "\f");
}

TEST_F(ExportPlugin, MalformedArgumentsWriteNothing) {
  PluginTestApp app({plugin});
  const fs::path out = dir.path() / "meeting.pdf";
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
  for (const auto& c : cases) EXPECT_EQ(app.call(plugin, "export", c.args), rejected(c.error)) << c.args.dump();
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(ExportPlugin, FailuresKeepWhatWasAtThePath) {
  const json input = {{"enhancedMd", "Notes"}};
  {
    PluginTestApp app({plugin});
    EXPECT_EQ(app.call(plugin, "export", {{"path", (dir.path() / "missing" / "m.pdf").string()}, {"input", input}}),
              rejected("No such file or directory (os error 2)"));
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
    fs::create_directories(dir.path() / "folder.pdf" / "inside");
    EXPECT_EQ(app.call(plugin, "export", {{"path", (dir.path() / "folder.pdf").string()}, {"input", input}}),
              rejected("Is a directory (os error 21)"));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"folder.pdf"});
    EXPECT_TRUE(fs::exists(dir.path() / "folder.pdf" / "inside"));
  }

  const fs::path out = dir.write_file("keep.pdf", "an earlier export");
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
    PluginTestApp app({failing});
    EXPECT_EQ(app.call(failing, "export", {{"path", out.string()}, {"input", input}}), rejected(c.error));
    EXPECT_EQ(dir.read_file("keep.pdf"), "an earlier export");
  }
  auto missing = with_typesetter(export_core::typesetter_in(dir.path() / "nowhere"));
  PluginTestApp app({missing});
  EXPECT_EQ(app.call(missing, "export", {{"path", out.string()}, {"input", input}}),
            rejected("typst compile error: [typesetter not available: No such file or directory]"));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"fake", "folder.pdf", "keep.pdf"}));
}

}  // namespace
