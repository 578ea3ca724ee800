#pragma once
// Writes the agent skill into the configuration directories of the supported coding agents and
// reports, per agent, whether the agent is present and the skill is in place. Stateless: every
// call looks at the file system afresh.
#include <array>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <host/types.hpp>
#include <json/schema.hpp>

namespace brevanto {

enum class SkillAgent { claude_code, codex, cursor, opencode };

inline constexpr std::array<SkillAgent, 4> kSkillAgents{SkillAgent::claude_code, SkillAgent::codex,
                                                        SkillAgent::cursor, SkillAgent::opencode};

std::string_view skill_agent_display_name(SkillAgent agent);

struct SkillAgentStatus {
  SkillAgent agent = SkillAgent::claude_code;
  std::string display_name;
  bool detected = false;
  bool installed = false;
  std::string skill_path;  // the skill directory, not its SKILL.md
  bool operator==(const SkillAgentStatus&) const = default;
};

constexpr auto json_schema(json::tag<SkillAgent>) {
  return json::string_enum<SkillAgent>({{"claude_code", SkillAgent::claude_code},
                                        {"codex", SkillAgent::codex},
                                        {"cursor", SkillAgent::cursor},
                                        {"opencode", SkillAgent::opencode}});
}

constexpr auto json_schema(json::tag<SkillAgentStatus>) {
  return json::record<SkillAgentStatus>("SkillAgentStatus", json::field("agent", &SkillAgentStatus::agent),
                                        json::field("displayName", &SkillAgentStatus::display_name),
                                        json::field("detected", &SkillAgentStatus::detected),
                                        json::field("installed", &SkillAgentStatus::installed),
                                        json::field("skillPath", &SkillAgentStatus::skill_path));
}

struct AgentSkillError {
  std::string message;
  const std::string& to_string() const { return message; }
};

// Where the agent keeps its configuration: ~/.claude, ~/.codex, ~/.cursor, or for OpenCode
// $XDG_CONFIG_HOME/opencode when that variable holds an absolute path, else ~/.config/opencode.
std::filesystem::path agent_config_dir(SkillAgent agent, const std::filesystem::path& home);

// <configuration directory>/skills/corvane
std::filesystem::path agent_skill_dir(SkillAgent agent, const std::filesystem::path& home);

SkillAgentStatus agent_skill_status(SkillAgent agent, const std::filesystem::path& home);

// All four agents in declaration order, present or not.
std::expected<std::vector<SkillAgentStatus>, AgentSkillError> list_skill_agents();

// Writes the five documents in place, over any earlier ones; never creates the agent's own
// configuration directory. Stops at the first failure without undoing what was written.
std::expected<SkillAgentStatus, AgentSkillError> install_agent_skill(SkillAgent agent);

}  // namespace brevanto

template <>
struct host::Describe<brevanto::SkillAgent> {
  static TypeDesc describe(TypeRegistry& types) {
    return types.add({"SkillAgent", StringEnum{{"claude_code", "codex", "cursor", "opencode"}}});
  }
};

template <>
struct host::Describe<brevanto::SkillAgentStatus> {
  static TypeDesc describe(TypeRegistry& types) {
    return types.add({"SkillAgentStatus",
                      Record{{{"agent", host::describe<brevanto::SkillAgent>(types)},
                              {"displayName", host::describe<std::string>(types)},
                              {"detected", host::describe<bool>(types)},
                              {"installed", host::describe<bool>(types)},
                              {"skillPath", host::describe<std::string>(types)}}}});
  }
};
