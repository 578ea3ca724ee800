#pragma once
// The agent skill: five markdown documents compiled into the program from
// apps/desktop/resources/agent-skill, written unchanged into each coding agent's skill directory.
#include <span>
#include <string_view>

namespace brevanto {

struct SkillDocument {
  std::string_view relative_path;  // "/"-separated, below the skill directory
  std::string_view text;           // UTF-8 markdown, written byte for byte
};

// SKILL.md first, then the four reference documents, in the order they are written.
std::span<const SkillDocument> agent_skill_bundle();

}  // namespace brevanto
