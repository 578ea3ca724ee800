#include <notify-plugin/changes.hpp>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace notify_plugin;

TEST(NotifyChanges, RelativeTextsAndIgnoreRules) {
  const fs::path vault = "/home/u/vault";
  const struct {
    fs::path path;
    std::string text;
    bool ignored;
  } cases[] = {
      {"/home/u/vault/notes/a.md", "notes/a.md", false},
      {"/home/u/vault", "", false},
      {"/home/u/vault2/a.md", "/home/u/vault2/a.md", false},
      {"/home/u/vault/\xFF.md", "", false},
      {"/home/u/vault/.DS_Store", ".DS_Store", true},
      {"/home/u/vault/notes/.tmpAbC12", "notes/.tmpAbC12", true},
      {"/home/u/vault/rec.wav", "rec.wav", true},
      {"/home/u/vault/s/rec.ogg", "s/rec.ogg", true},
      {"/home/u/vault/x.tmp", "x.tmp", true},
      {"/home/u/vault/store.json", "store.json", true},
      {"/home/u/vault/search_index/seg1", "search_index/seg1", true},
      {"/home/u/vault/models/llm/x.gguf", "models/llm/x.gguf", true},
      {"/home/u/vault/argmax-cache/a", "argmax-cache/a", true},
      {"/home/u/vault/rec.mp3", "rec.mp3", false},
      {"/home/u/vault/REC.WAV", "REC.WAV", false},
      {"/home/u/vault/notes/store.json", "notes/store.json", false},
      {"/home/u/vault/.wav", ".wav", false},
      {"/home/u/vault/models", "models", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(relative_text(vault, c.path), c.text) << c.path;
    EXPECT_EQ(is_ignored_path(c.text, c.path), c.ignored) << c.path;
  }
}

TEST(NotifyChanges, ABatchNamesEachChangedPathOnceAndSkipsMetadataAndErrors) {
  const fs::path vault = "/v";
  const ChangeBatch batch{{{ChangeKind::create, "/v/a.md"},
                           {ChangeKind::modify_data, "/v/a.md"},
                           {ChangeKind::modify_metadata, "/v/b.md"},
                           {ChangeKind::access, "/v/c.md"},
                           {ChangeKind::modify_name, "/v/d.md"},
                           {ChangeKind::remove, "/v/e.md"},
                           {ChangeKind::remove, "/v/e.wav"}},
                          ""};
  EXPECT_EQ(changed_texts(batch, vault), (std::set<std::string>{"a.md", "d.md", "e.md"}));
  EXPECT_TRUE(changed_texts(ChangeBatch{batch.changes, "overflow"}, vault).empty());
}

}  // namespace
