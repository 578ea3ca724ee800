#pragma once
// Small builders for snapshot nodes and a reader of JSON snapshot fixtures.
#include "detect/meeting_ax/snapshot.hpp"

#include <json/read.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace detect {
inline void PrintTo(const MessageParts& parts, std::ostream* out) {
  *out << "{text: \"" << parts.text << "\", sender: " << parts.sender.value_or("<none>")
       << ", timestamp: " << parts.timestamp.value_or("<none>") << ", direction: "
       << (parts.direction ? static_cast<int>(*parts.direction) : -1) << "}";
}
}  // namespace detect

namespace detect::testing {

inline AxNode node(NodePath path, std::string role, std::optional<std::string> name = std::nullopt) {
  AxNode out;
  out.path = std::move(path);
  out.role = std::move(role);
  out.name = std::move(name);
  return out;
}

inline AxNode shown(AxNode node) {
  node.bounds = AxRect{0, 0, 10, 10};
  node.enabled = kAxEnabled;
  return node;
}

inline std::vector<AxNode> finished(std::vector<AxNode> nodes) {
  finish_snapshot(nodes);
  return nodes;
}

inline std::vector<AxNode> snapshot_from_text(std::string_view text) {
  auto snapshot = json::from_text<AxSnapshot>(text);
  if (!snapshot) {
    ADD_FAILURE() << snapshot.error().to_string();
    return {};
  }
  return finished(std::move(snapshot->nodes));
}

#ifdef DETECT_FIXTURES
inline std::vector<AxNode> fixture(const std::string& name) {
  std::ifstream in(std::string(DETECT_FIXTURES) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_FALSE(text.str().empty()) << name;
  return snapshot_from_text(text.str());
}
#endif

}  // namespace detect::testing
