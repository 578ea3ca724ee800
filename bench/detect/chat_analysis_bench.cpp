// extract_chat_messages on snapshots of the walk's limit (4000 nodes): a Google Meet page whose chat
// holds sender groups (the path with the most selections per node) and a native Zoom window whose
// chat scope holds message labels and history rows. Goal: under 5 ms each.
#include <benchmark/benchmark.h>

#include "detect/meeting_ax/analysis.hpp"
#include "detect/meeting_ax/scope.hpp"

#include <string>

namespace {

using namespace detect;

AxNode make(NodePath path, std::string role, std::optional<std::string> name = std::nullopt) {
  AxNode node;
  node.path = std::move(path);
  node.role = std::move(role);
  node.name = std::move(name);
  return node;
}

AxNode shown(AxNode node) {
  node.bounds = AxRect{0, 0, 10, 10};
  node.enabled = kAxEnabled;
  return node;
}

std::vector<AxNode> meet_snapshot() {
  std::vector<AxNode> nodes = {make({}, "AXWebArea", "Meet - abc-defg-hij"), shown(make({0}, "AXButton", "Leave call")),
                               make({1}, "AXGroup", "In-call messages")};
  for (std::uint64_t g = 0; nodes.size() + 14 < kMaxSnapshotNodes - 1; ++g) {
    nodes.push_back(make({1, g}, "AXGroup"));
    nodes.push_back(make({1, g, 0}, "AXStaticText", "Sender " + std::to_string(g % 7) + " 10:" + std::to_string(10 + g % 50)));
    for (std::uint64_t line = 1; line <= 3; ++line) {
      nodes.push_back(make({1, g, line}, "AXGroup"));
      nodes.push_back(make({1, g, line, 0}, "AXGroup"));
      nodes.push_back(make({1, g, line, 0, 0}, "AXGroup"));
      nodes.push_back(make({1, g, line, 0, 0, 0}, "AXStaticText", "message " + std::to_string(g) + "." + std::to_string(line)));
    }
  }
  auto composer = shown(make({1, 100000}, "AXTextField", "Send a message"));
  composer.editable = true;
  nodes.push_back(std::move(composer));
  finish_snapshot(nodes);
  for (auto& node : nodes) node.id = ax_node_id(1, node);
  return nodes;
}

std::vector<AxNode> zoom_snapshot() {
  std::vector<AxNode> nodes = {make({}, "AXWindow", "Zoom Meeting"), shown(make({0}, "AXButton", "Leave")),
                               make({1}, "AXGroup", "Meeting chat"), make({1, 0}, "AXList", "Chat history")};
  for (std::uint64_t i = 0; nodes.size() + 2 < kMaxSnapshotNodes; ++i) {
    auto row = make({1, 0, i}, "AXRow", "Ana 10:" + std::to_string(10 + i % 50));
    row.help = "row message " + std::to_string(i);
    nodes.push_back(std::move(row));
    nodes.push_back(make({1, 0, i, 0}, "AXStaticText", "Bob, 9:" + std::to_string(10 + i % 50) + ", label " + std::to_string(i)));
  }
  auto composer = shown(make({1, 1}, "AXTextField", "Message everyone"));
  composer.editable = true;
  nodes.push_back(std::move(composer));
  finish_snapshot(nodes);
  for (auto& node : nodes) node.id = ax_node_id(2, node);
  if (auto scope = locate_chat_scope_and_composer(MeetingPlatform::Zoom, nodes))
    mark_chat_scope(MeetingPlatform::Zoom, scope->scope, nodes);
  return nodes;
}

void BM_ExtractMeetChat(benchmark::State& state) {
  const auto nodes = meet_snapshot();
  std::size_t messages = 0;
  for (auto _ : state) {
    auto result = extract_chat_messages(MeetingPlatform::GoogleMeet, true, nodes);
    messages = result.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["nodes"] = static_cast<double>(nodes.size());
  state.counters["messages"] = static_cast<double>(messages);
}
BENCHMARK(BM_ExtractMeetChat)->Unit(benchmark::kMillisecond);

void BM_ExtractZoomChat(benchmark::State& state) {
  const auto nodes = zoom_snapshot();
  std::size_t messages = 0;
  for (auto _ : state) {
    auto result = extract_chat_messages(MeetingPlatform::Zoom, false, nodes);
    messages = result.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["nodes"] = static_cast<double>(nodes.size());
  state.counters["messages"] = static_cast<double>(messages);
}
BENCHMARK(BM_ExtractZoomChat)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
