// Listing coding agents and writing the skill into their configuration directories.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <json/read.hpp>
#include <json/write.hpp>
#include <test-support/scoped_env.hpp>
#include <test-support/temp_dir.hpp>

#include "agent_skill_bundle.hpp"
#include "agent_skills.hpp"

namespace brevanto {
namespace {

namespace fs = std::filesystem;

class AgentSkillsTest : public testing::Test {
 protected:
  AgentSkillsTest() {
    env_.set("HOME", home().string());
    env_.unset("XDG_CONFIG_HOME");
    fs::create_directories(home());
  }

  fs::path home() const { return dir_.path() / "home"; }
  // Relative to dir_, as its file helpers take it; codex_skill() is the full path.
  const fs::path codex_skill_rel = "home/.codex/skills/corvane";
  fs::path codex_skill() const { return dir_.path() / codex_skill_rel; }

  test_support::TempDir dir_;
  test_support::ScopedEnv env_;
};

TEST_F(AgentSkillsTest, OpenCodeUsesAnAbsoluteXdgConfigHomeOnly) {
  const fs::path absolute = dir_.path() / "xdg";
  const struct {
    std::optional<std::string> xdg;
    fs::path expected;
  } cases[] = {
      {std::nullopt, home() / ".config/opencode"},
      {"", home() / ".config/opencode"},
      {"relative/config", home() / ".config/opencode"},
      {absolute.string(), absolute / "opencode"},
      {absolute.string() + "/", absolute / "" / "opencode"},  // used as written
  };
  for (const auto& c : cases) {
    if (c.xdg) env_.set("XDG_CONFIG_HOME", *c.xdg);
    else env_.unset("XDG_CONFIG_HOME");
    EXPECT_EQ(agent_config_dir(SkillAgent::opencode, home()), c.expected) << c.xdg.value_or("(unset)");
  }
  env_.set("XDG_CONFIG_HOME", absolute.string());
  EXPECT_EQ(agent_skill_status(SkillAgent::opencode, home()).skill_path, (absolute / "opencode/skills/corvane").string());
}

TEST_F(AgentSkillsTest, ListsAllFourAgentsInOrderWhateverIsPresent) {
  fs::create_directories(home() / ".codex");
  dir_.write_file("home/.cursor", "a file, not a configuration directory");
  const auto listed = list_skill_agents();
  ASSERT_TRUE(listed);
  std::vector<std::string> summary;
  for (const auto& status : *listed) {
    summary.push_back(status.display_name + (status.detected ? " detected" : "") +
                      (status.installed ? " installed" : ""));
  }
  EXPECT_EQ(summary, (std::vector<std::string>{"Claude Code", "Codex detected", "Cursor", "OpenCode"}));
  EXPECT_EQ((*listed)[0].skill_path, (home() / ".claude/skills/corvane").string());
}

TEST_F(AgentSkillsTest, InstallWritesEveryDocumentAndReportsTheSkillDirectory) {
  fs::create_directories(home() / ".codex");
  dir_.write_file("home/.codex/skills/corvane/notes.txt", "mine");
  const auto first = install_agent_skill(SkillAgent::codex);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(*first, (SkillAgentStatus{SkillAgent::codex, "Codex", true, true, codex_skill().string()}));
  for (const auto& document : agent_skill_bundle()) {
    EXPECT_EQ(dir_.read_file(codex_skill_rel / document.relative_path), document.text) << document.relative_path;
  }

  dir_.write_file(codex_skill_rel / "SKILL.md", "edited by hand");
  const auto second = install_agent_skill(SkillAgent::codex);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(dir_.read_file(codex_skill_rel / "SKILL.md"), agent_skill_bundle()[0].text);
  EXPECT_EQ(dir_.read_file(codex_skill_rel / "notes.txt"), "mine");
}

TEST_F(AgentSkillsTest, AnEditedSkillFileAloneCountsAsInstalled) {
  dir_.write_file("home/.codex/skills/corvane/SKILL.md", "an older skill");
  EXPECT_TRUE(agent_skill_status(SkillAgent::codex, home()).installed);
}

TEST_F(AgentSkillsTest, NeverCreatesAMissingAgentDirectory) {
  dir_.write_file("home/.cursor", "not a directory");
  for (const auto& [agent, message] : {std::pair{SkillAgent::codex, "Codex was not found on this machine."},
                                       std::pair{SkillAgent::cursor, "Cursor was not found on this machine."}}) {
    const auto result = install_agent_skill(agent);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, message);
  }
  EXPECT_FALSE(fs::exists(home() / ".codex"));
  EXPECT_TRUE(fs::is_regular_file(home() / ".cursor"));
}

TEST_F(AgentSkillsTest, StopsAtTheFirstFailureAndKeepsWhatWasWritten) {
  fs::create_directories(home() / ".codex");
  const struct {
    std::string obstacle;  // a directory where a document goes, or a file where a directory goes
    bool as_directory;
    std::string message_start;
    std::size_t documents_written;
    bool installed_after;
  } cases[] = {
      {"SKILL.md", true, "Could not write " + (codex_skill() / "SKILL.md").string() + ": Is a directory", 0, false},
      {"references/errors.md", true,
       "Could not write " + (codex_skill() / "references/errors.md").string() + ": Is a directory", 2, true},
      {"references", false, "Could not create " + (codex_skill() / "references").string() + ": ", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.obstacle);
    fs::remove_all(codex_skill());
    if (c.as_directory) fs::create_directories(codex_skill() / c.obstacle / "x");
    else dir_.write_file(codex_skill_rel / c.obstacle, "");
    const auto result = install_agent_skill(SkillAgent::codex);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.starts_with(c.message_start)) << result.error().message;
    for (std::size_t i = 0; i < c.documents_written; ++i) {
      const auto& document = agent_skill_bundle()[i];
      EXPECT_EQ(dir_.read_file(codex_skill_rel / document.relative_path), document.text);
    }
    EXPECT_EQ(agent_skill_status(SkillAgent::codex, home()).installed, c.installed_after);
  }
}

TEST_F(AgentSkillsTest, PathsThatAreNotUtf8AreShownWithReplacementCharacters) {
  const fs::path odd_home = dir_.path() / "h\xff";
  EXPECT_EQ(agent_skill_status(SkillAgent::claude_code, odd_home).skill_path,
            (dir_.path() / "h").string() + "\uFFFD/.claude/skills/corvane");
}

TEST(SkillAgentJson, UsesTheIdsAndKeyOrder) {
  const SkillAgentStatus status{SkillAgent::claude_code, "Claude Code", true, false, "/h/.claude/skills/corvane"};
  EXPECT_EQ(json::to_text(status), R"({"agent":"claude_code","displayName":"Claude Code","detected":true,)"
                                   R"("installed":false,"skillPath":"/h/.claude/skills/corvane"})");
  EXPECT_EQ(json::from_text<SkillAgent>(R"("opencode")"), SkillAgent::opencode);
  EXPECT_FALSE(json::from_text<SkillAgent>(R"("vscode")"));
}

}  // namespace
}  // namespace brevanto
