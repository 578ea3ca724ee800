#include "audio-priority-plugin/state.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <async/runtime.hpp>
#include <async/task.hpp>
#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

namespace audio_priority_plugin {
namespace {

using Ids = std::vector<std::string>;

TEST(MergePriorityList, Table) {
  const std::tuple<Ids, Ids, Ids> cases[] = {
      {{"A", "B", "C", "D"}, {"C", "A"}, {"C", "B", "A", "D"}},
      {{"A", "B", "C", "D"}, {"D", "B"}, {"A", "D", "C", "B"}},
      {{"A", "B"}, {"C", "B", "A"}, {"C", "B", "A"}},
      {{"A", "B"}, {"X", "A"}, {"X", "B", "A"}},
      {{"A", "A", "B"}, {"A"}, {"A", "B"}},
      {{}, {"X", "X"}, {"X", "X"}},
      {{"A", "B"}, {}, {"A", "B"}},
      {{"a", "B"}, {"A"}, {"a", "B", "A"}},
  };
  for (const auto& [stored, submitted, expected] : cases) EXPECT_EQ(merge_priority_list(stored, submitted), expected);
}

TEST(PriorityFile, GoldenTextAndReadingRules) {
  PriorityState state;
  state.input_priorities = {"mic \"one\"\x1f", "c:\\path/x"};
  state.known_devices = {{"spk", "Speakers", false, 18446744073709551615ull}};
  EXPECT_EQ(serialize_priority_state(state),
            "{\n"
            "  \"input_priorities\": [\n"
            "    \"mic \\\"one\\\"\\u001f\",\n"
            "    \"c:\\\\path/x\"\n"
            "  ],\n"
            "  \"output_priorities\": [],\n"
            "  \"hidden_inputs\": [],\n"
            "  \"hidden_outputs\": [],\n"
            "  \"known_devices\": [\n"
            "    {\n"
            "      \"uid\": \"spk\",\n"
            "      \"name\": \"Speakers\",\n"
            "      \"is_input\": false,\n"
            "      \"last_seen\": 18446744073709551615\n"
            "    }\n"
            "  ]\n"
            "}");
  test_support::TempDir dir;
  const auto path = dir.path() / "audio.json";
  EXPECT_EQ(*read_priority_file(path), PriorityState{});  // missing: the empty record
  const std::pair<const char*, bool> files[] = {
      {R"({"input_priorities":["a"],"extra":{"x":1}})", true},
      {"", false},
      {R"({"input_priorities":[],"input_priorities":[]})", false},
      {R"({"known_devices":[{"uid":"u","name":"n","is_input":true}]})", false},
      {R"({"known_devices":[{"uid":"u","name":"n","is_input":true,"last_seen":-1}]})", false},
      {R"({"known_devices":[{"uid":"u","name":"n","is_input":true,"last_seen":1.5}]})", false},
      {R"({} x)", false},
  };
  for (const auto& [text, ok] : files) {
    dir.write_file("audio.json", text);
    auto read = read_priority_file(path);
    EXPECT_EQ(read.has_value(), ok) << text;
    if (!read) {
      EXPECT_TRUE(read.error().to_string().starts_with("state: parse: ")) << read.error().to_string();
    }
  }
}

TEST(AudioPriorityState, UpdatesKeepTheOtherListsAndFailOnABadFile) {
  test_support::TempDir dir;
  AudioPriorityState state(dir.path() / "nested");
  async::Runtime runtime{async::Runtime::Options{.threads = 1, .blocking_threads = 1}};
  runtime.block_on([&]() -> async::Task<void> {
    Ids none, output{"S"}, reordered{"C", "A"}, other{"X"};
    EXPECT_TRUE((co_await state.update(PriorityList::input, none)).has_value());  // creates the file, all lists empty
    EXPECT_EQ(dir.read_file("nested/audio.json"), serialize_priority_state(PriorityState{}));
    PriorityState seeded;
    seeded.input_priorities = {"A", "B", "C", "D"};
    seeded.hidden_outputs = {"H"};
    EXPECT_TRUE((co_await state.save(seeded)).has_value());
    EXPECT_TRUE((co_await state.update(PriorityList::output, output)).has_value());
    EXPECT_TRUE((co_await state.update(PriorityList::input, reordered)).has_value());
    auto loaded = co_await state.load();
    EXPECT_EQ(loaded->input_priorities, (Ids{"C", "B", "A", "D"}));
    EXPECT_EQ(loaded->output_priorities, Ids{"S"});
    EXPECT_EQ(loaded->hidden_outputs, Ids{"H"});
    dir.write_file("nested/audio.json", "{not json");
    auto failed = co_await state.update(PriorityList::input, other);
    EXPECT_TRUE(!failed && failed.error().to_string().starts_with("state: parse: "));
    EXPECT_EQ(dir.read_file("nested/audio.json"), "{not json");
  }());
}

// A writer killed at any moment leaves audio.json whole: the old record or the new one.
TEST(AudioPriorityState, AKilledWriterLeavesAWholeFile) {
  test_support::TempDir dir;
  const auto path = dir.path() / "audio.json";
  PriorityState big;
  for (int i = 0; i < 20000; ++i) big.input_priorities.push_back("device-" + std::to_string(i));
  ASSERT_TRUE(write_priority_file(path, big));
  for (int round = 0; round < 20; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (;;) (void)write_priority_file(path, big);
    }
    ::usleep(static_cast<useconds_t>(1000 + round * 700));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    auto read = read_priority_file(path);
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(read->input_priorities.size(), 20000u);
  }
}

}  // namespace
}  // namespace audio_priority_plugin
