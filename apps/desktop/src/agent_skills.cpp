#include "agent_skills.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>

#include <platform/dirs.hpp>

#include "agent_skill_bundle.hpp"
#include "utf8_text.hpp"

namespace brevanto {

namespace fs = std::filesystem;

namespace {

std::unexpected<AgentSkillError> fail(std::string message) {
  return std::unexpected(AgentSkillError{std::move(message)});
}

std::expected<fs::path, AgentSkillError> home_or_error() {
  auto home = platform::home_dir();
  if (!home) return fail("Brevanto could not find your home directory.");
  return *home;
}

bool agent_detected(const fs::path& config_dir) {
  std::error_code ec;
  return fs::is_directory(config_dir, ec);
}

// Creates or truncates `path` and writes `text` whole; the OS error when that fails.
std::optional<std::error_code> write_whole_file(const fs::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::error_code(errno, std::generic_category());
  std::optional<std::error_code> result;
  while (!text.empty()) {
    const ssize_t put = ::write(fd, text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      result = std::error_code(errno, std::generic_category());
      break;
    }
    text.remove_prefix(static_cast<std::size_t>(put));
  }
  if (::close(fd) != 0 && !result) result = std::error_code(errno, std::generic_category());
  return result;
}

}  // namespace

std::string_view skill_agent_display_name(SkillAgent agent) {
  switch (agent) {
    case SkillAgent::claude_code: return "Claude Code";
    case SkillAgent::codex: return "Codex";
    case SkillAgent::cursor: return "Cursor";
    case SkillAgent::opencode: return "OpenCode";
  }
  return {};
}

fs::path agent_config_dir(SkillAgent agent, const fs::path& home) {
  switch (agent) {
    case SkillAgent::claude_code: return home / ".claude";
    case SkillAgent::codex: return home / ".codex";
    case SkillAgent::cursor: return home / ".cursor";
    case SkillAgent::opencode: break;
  }
  // Read on every call and used as written.
  fs::path base = home / ".config";
  if (const char* value = std::getenv("XDG_CONFIG_HOME"); value != nullptr) {
    if (fs::path xdg(value); xdg.is_absolute()) base = std::move(xdg);
  }
  return base / "opencode";
}

fs::path agent_skill_dir(SkillAgent agent, const fs::path& home) {
  return agent_config_dir(agent, home) / "skills" / "corvane";
}

SkillAgentStatus agent_skill_status(SkillAgent agent, const fs::path& home) {
  const fs::path skill_dir = agent_skill_dir(agent, home);
  std::error_code ec;
  return SkillAgentStatus{
      .agent = agent,
      .display_name = std::string(skill_agent_display_name(agent)),
      .detected = agent_detected(agent_config_dir(agent, home)),
      .installed = fs::is_regular_file(skill_dir / "SKILL.md", ec),
      .skill_path = path_text(skill_dir),
  };
}

std::expected<std::vector<SkillAgentStatus>, AgentSkillError> list_skill_agents() {
  const auto home = home_or_error();
  if (!home) return std::unexpected(home.error());
  std::vector<SkillAgentStatus> statuses;
  for (SkillAgent agent : kSkillAgents) statuses.push_back(agent_skill_status(agent, *home));
  return statuses;
}

std::expected<SkillAgentStatus, AgentSkillError> install_agent_skill(SkillAgent agent) {
  const auto home = home_or_error();
  if (!home) return std::unexpected(home.error());
  if (!agent_detected(agent_config_dir(agent, *home))) {
    return fail(std::string(skill_agent_display_name(agent)) + " was not found on this machine.");
  }
  const fs::path skill_dir = agent_skill_dir(agent, *home);
  for (const SkillDocument& document : agent_skill_bundle()) {
    const fs::path target = skill_dir / document.relative_path;
    const fs::path parent = target.parent_path();
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail("Could not create " + path_text(parent) + ": " + ec.message());
    if (const auto error = write_whole_file(target, document.text)) {
      return fail("Could not write " + path_text(target) + ": " + error->message());
    }
  }
  return agent_skill_status(agent, *home);
}

}  // namespace brevanto
