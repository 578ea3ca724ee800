#include "agent_skill_bundle.hpp"

#include <array>

namespace brevanto {

namespace {

// Each .inc holds the bytes of one document as a list of numbers, generated at build time.
const unsigned char kSkill[] = {
#include "agent-skill/SKILL.md.inc"
};
const unsigned char kCli[] = {
#include "agent-skill/references/cli.md.inc"
};
const unsigned char kErrors[] = {
#include "agent-skill/references/errors.md.inc"
};
const unsigned char kMcp[] = {
#include "agent-skill/references/mcp.md.inc"
};
const unsigned char kSetup[] = {
#include "agent-skill/references/setup.md.inc"
};

template <std::size_t N>
std::string_view text_of(const unsigned char (&bytes)[N]) {
  return {reinterpret_cast<const char*>(bytes), N};
}

}  // namespace

std::span<const SkillDocument> agent_skill_bundle() {
  static const std::array<SkillDocument, 5> bundle{{
      {"SKILL.md", text_of(kSkill)},
      {"references/cli.md", text_of(kCli)},
      {"references/errors.md", text_of(kErrors)},
      {"references/mcp.md", text_of(kMcp)},
      {"references/setup.md", text_of(kSetup)},
  }};
  return bundle;
}

}  // namespace brevanto
