#include "template-app-legacy/custom.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace template_app_legacy {
namespace {

using nlohmann::json;

std::string ok(std::string_view source, const json& ctx = json::object()) {
  auto out = render_custom(source, ctx);
  EXPECT_TRUE(out) << source << " -> " << (out ? "" : out.error().to_string());
  return out ? *out : "";
}

bool fails(std::string_view source, const json& ctx = json::object()) { return !render_custom(source, ctx).has_value(); }

TEST(CustomTemplates, NamedTemplates) {
  EXPECT_EQ(ok("{% include \"title.user\" %}", {{"enhanced_note", "N & <b>"}}),
            "<note>\nN & <b>\n</note>\n\nNow, give me SUPER CONCISE title for above note. Only about the topic of the meeting.");
  EXPECT_EQ(ok("{% from \"_language.partial\" import enforce_language %}{{ enforce_language(\"de\", \"Generate the title in\") }}"),
            "Generate the title in de language.\n");
  EXPECT_EQ(ok("{% from \"_language.partial\" import enforce_language %}{{ enforce_language(\"\", \"P\") }}"),
            "P English language.\n");
  EXPECT_EQ(ok("{% include \"title.system\" %}", {{"language", "ko"}}),
            "\n\nYou are a professional assistant that generates a perfect title for a meeting note.\nGenerate the title in "
            "ko language.\n\nOnly output the title as plaintext, nothing else. No characters like *\"'([{}]):.");
  EXPECT_EQ(ok("{% include \"postprocess_transcript.user\" %}", {{"transcript", "abc"}}),
            "Postprocess the input, nothing else.\n\nInput: abc\nOutput:");
  // every named template renders with an empty context
  for (const char* name : {"enhance.system", "enhance.user", "title.system", "title.user", "auto_generate_tags.system",
                           "auto_generate_tags.user", "chat.system", "chat.user", "postprocess_transcript.system",
                           "postprocess_transcript.user", "highlight.system", "highlight.user", "_language.partial"}) {
    EXPECT_TRUE(render_custom(std::string("{% include \"") + name + "\" %}", json::object())) << name;
  }
  EXPECT_TRUE(fails("{% include \"nosuch\" %}"));
}

TEST(CustomTemplates, EnhanceUserWithSessionParticipantsAndSegments) {
  json ctx = {{"session", {{"is_event", true}, {"title", "Q3"}, {"started_at", "10:00"}, {"ended_at", "11:00"}}},
              {"participants", json::array({{{"name", "Ana"}, {"job_title", "PM"}}, {{"name", "Bo"}}})},
              {"segments", json::array({{{"speaker_label", "Ana"}, {"text", "hi"}}})}};
  std::string out = ok("{% include \"enhance.user\" %}", ctx);
  EXPECT_TRUE(out.starts_with("\nContext:\nMeeting: Q3\nTime: 10:00 - 11:00\nParticipants: Ana (PM), Bo\n\n\n  Workflow:"))
      << out;
  EXPECT_TRUE(out.ends_with("\n\n[Ana]\nhi\n\n")) << out;
}

TEST(CustomTemplates, ChatSystemWithWordsRendersTheTimeline) {
  json words = json::array({{{"text", "Hello"}, {"start_ms", 1000}, {"speaker_label", "Ana"}},
                            {{"text", "there."}, {"start_ms", 1400}, {"speaker_label", "Ana"}},
                            {{"text", "Hi."}, {"start_ms", 75000}, {"speaker", "Bo"}},
                            {{"text", "Bye."}, {"start_ms", 3725000}}});
  std::string out = ok("{% include \"chat.system\" %}", {{"session", true}, {"words", words}, {"title", "T"}});
  EXPECT_NE(out.find("Full Meeting Transcript:\n[00:01] Ana: Hello there.\n[01:15] Bo: Hi.\n[62:05] Unknown Speaker: Bye.\n\n"),
            std::string::npos)
      << out;
}

TEST(CustomTemplates, ValuesFiltersAndTest) {
  EXPECT_EQ(ok("[{{ missing }}][{{ n }}]", {{"n", nullptr}}), "[][none]");
  EXPECT_TRUE(fails("{{ missing.attr }}"));
  EXPECT_EQ(ok("{{ s | transcript }}", {{"s", json::array({{{"speaker_label", "A"}, {"text", "x"}}, {{"text", "y"}}})}}),
            "[A]\nx\n\n[]\ny\n\n");
  EXPECT_EQ(ok("{{ s | transcript }}", {{"s", json::array({{{"speaker_label", nullptr}, {"text", "x"}}})}}), "[none]\nx\n\n");
  EXPECT_EQ(ok("{{ [] | transcript }}{{ none | transcript }}{{ missing | transcript }}"), "");
  EXPECT_EQ(ok("{{ 'ab' | transcript }}"), "[]\n\n\n[]\n\n\n");
  EXPECT_TRUE(fails("{{ 5 | transcript }}"));
  EXPECT_TRUE(fails("{{ [] | transcript(1) }}"));
  EXPECT_EQ(ok("{{ 'dynamic' is todo }}{{ 'Dynamic' is todo }}{{ missing is todo }}"), "truefalsefalse");
  EXPECT_TRUE(fails("{{ 'x' is todo(1) }}"));
  EXPECT_EQ(ok(""), "");
  EXPECT_EQ(ok("{{ ' A '.strip().lower() }}|{{ m.items() | list }}|{{ m.get('k') }}", {{"m", {{"k", 1}}}}),
            "a|[[\"k\", 1]]|1");
}

TEST(CustomTemplates, ConcurrentFirstUseBuildsOneEnvironment) {
  std::vector<std::thread> threads;
  std::vector<const template_engine::Environment*> seen(8);
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = &custom_environment(); });
  for (auto& t : threads) t.join();
  for (auto* e : seen) EXPECT_EQ(e, seen[0]);
}

}  // namespace
}  // namespace template_app_legacy
