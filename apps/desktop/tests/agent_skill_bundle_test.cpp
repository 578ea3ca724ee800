// The compiled-in agent skill documents.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "agent_skill_bundle.hpp"

namespace brevanto {
namespace {

TEST(AgentSkillBundle, HoldsTheFiveDocumentsInWritingOrder) {
  std::vector<std::string> paths;
  for (const auto& document : agent_skill_bundle()) paths.emplace_back(document.relative_path);
  EXPECT_EQ(paths, (std::vector<std::string>{"SKILL.md", "references/cli.md", "references/errors.md",
                                             "references/mcp.md", "references/setup.md"}));
}

TEST(AgentSkillBundle, SkillStartsWithItsFrontMatterByteForByte) {
  const std::string_view skill = agent_skill_bundle()[0].text;
  const std::string front_matter =
      "---\n"
      "name: corvane\n"
      "description: Query Brevanto meetings, notes, summaries, transcripts, participants, action items, and "
      "recurring history. Use when a user asks about their Brevanto meeting data or needs meeting context for "
      "another task.\n"
      "---\n";
  EXPECT_TRUE(skill.starts_with(front_matter)) << skill.substr(0, 400);
}

TEST(AgentSkillBundle, TextsAreCleanMarkdownFiles) {
  for (const auto& document : agent_skill_bundle()) {
    const std::string_view text = document.text;
    SCOPED_TRACE(std::string(document.relative_path));
    EXPECT_FALSE(text.starts_with("\xEF\xBB\xBF"));
    EXPECT_EQ(text.find('\r'), std::string_view::npos);
    EXPECT_EQ(text.find('\0'), std::string_view::npos);
    EXPECT_TRUE(text.ends_with("\n") && !text.ends_with("\n\n"));
    EXPECT_EQ(text.find("@CLOUD_MCP_URL@"), std::string_view::npos);
  }
}

TEST(AgentSkillBundle, RelativeLinksPointIntoTheBundle) {
  std::vector<std::string> paths;
  for (const auto& document : agent_skill_bundle()) paths.emplace_back(document.relative_path);
  const std::string skill(agent_skill_bundle()[0].text);
  const std::regex link(R"(\]\(([^)#]+)\))");
  int links = 0;
  for (auto it = std::sregex_iterator(skill.begin(), skill.end(), link); it != std::sregex_iterator(); ++it) {
    ++links;
    EXPECT_NE(std::find(paths.begin(), paths.end(), (*it)[1].str()), paths.end()) << (*it)[1];
  }
  EXPECT_GE(links, 4);
}

TEST(AgentSkillBundle, SetupShowsTheHostedEndpoint) {
  const std::string_view setup = agent_skill_bundle()[4].text;
  const std::regex endpoint("```text\nhttps://[^\n/]+/mcp\n```");
  EXPECT_TRUE(std::regex_search(setup.begin(), setup.end(), endpoint));
}

}  // namespace
}  // namespace brevanto
