#include "template-app/template.hpp"

#include <host/args.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace template_app {
namespace {

using namespace std::chrono;

const std::string kGoldenDir = TEMPLATE_APP_GOLDEN_DIR;
// 2026-03-14 23:30 UTC: the evening of the 14th, already the 15th east of UTC.
const system_clock::time_point kNow = sys_days{year{2026} / 3 / 14} + hours{23} + minutes{30};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Template read(const nlohmann::json& tpl) {
  auto read = host::read_arg_value<Template>(tpl);
  EXPECT_TRUE(read) << (read ? "" : read.error());
  return read ? *read : Template{EventContactSystem{}};
}

std::string render_ok(const nlohmann::json& tpl) {
  auto out = render_template(read(tpl), kNow);
  EXPECT_TRUE(out) << (out ? "" : out.error().to_string());
  return out ? *out : "";
}

// Every selector's example input against its golden text (tests/golden/<selector>.txt). Run with
// UPDATE_GOLDENS=1 to rewrite them after a deliberate change, and review the diff.
TEST(RenderTemplate, GoldensOfTheFifteenSelectors) {
  auto inputs = nlohmann::json::parse(read_file(kGoldenDir + "/inputs.json"));
  ASSERT_EQ(inputs.size(), 15u);
  const bool update = std::getenv("UPDATE_GOLDENS") != nullptr;
  for (const auto& [name, tpl] : inputs.items()) {
    std::string text = render_ok(tpl);
    std::string path = kGoldenDir + "/" + name + ".txt";
    if (update) std::ofstream(path, std::ios::binary) << text;
    EXPECT_EQ(text, read_file(path)) << name;
  }
}

TEST(RenderTemplate, EventContactSystemIsTheFixedTwentyEightLines) {
  std::string text = render_ok({{"eventContactSystem", {{"ignored", 1}}}});
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 27);
  EXPECT_TRUE(text.ends_with(
      "Infer obvious company names from non-personal email domains, for example `nika@velbrook.com` means `Velbrook`. "
      "Use `{\"contacts\":[]}` when no contact should be extracted."));
  EXPECT_NE(text.find("      \"email\": \"person@example.com\",\n"), std::string::npos);
}

TEST(RenderTemplate, TitleUserEscapesAndKeepsEmptyNotes) {
  EXPECT_EQ(render_ok({{"titleUser", {{"enhancedNote", "a & <b> 'c' \"d\""}}}}),
            "<note>\na &#38; &#60;b&#62; &#39;c&#39; &#34;d&#34;\n</note>\n\nNow, give me SUPER CONCISE title for above "
            "note. Only about the topic of the meeting.");
  EXPECT_EQ(render_ok({{"titleUser", {{"enhancedNote", ""}}}}),
            "<note>\n\n</note>\n\nNow, give me SUPER CONCISE title for above note. Only about the topic of the meeting.");
}

TEST(RenderTemplate, SystemPromptsPrintTheUtcDateAndLanguageName) {
  std::string text = render_ok({{"titleSystem", {{"language", "nb"}}}});
  EXPECT_NE(text.find("Current date: 2026-03-14\n"), std::string::npos);
  EXPECT_NE(text.find("in Norwegian Bokmål language."), std::string::npos);
  std::string patch = render_ok({{"transcriptPatchSystem", nlohmann::json::object()}});
  EXPECT_NE(patch.find("words in English and respond"), std::string::npos);
  EXPECT_NE(patch.find("- When English is explicitly requested"), std::string::npos);
}

TEST(RenderTemplate, DailySummaryUserEdges) {
  nlohmann::json user = {{"date", "D"},
                         {"stats", {{"signalCount", 0}, {"screenshotCount", 0}, {"analysisCount", 0}, {"uniqueAppCount", 0}}},
                         {"topApps", nlohmann::json::array()},
                         {"analyses", nlohmann::json::array()},
                         {"totalAnalysisCount", 12}};
  std::string text = render_ok({{"dailySummaryUser", user}});
  EXPECT_TRUE(text.starts_with("# Context\n\nDate: D\nTimezone: local\n\n# Stats\n\n- Signals: 0\n- Screenshots: 0\n"
                               "- Analyses: 0\n- Unique apps: 0\n- First signal: \xE2\x80\x94\n- Last signal: \xE2\x80\x94"
                               "\n\n# Top Apps\nNone\n\n# Activity Analyses\n\nShowing 0 of 12 analyses.\n\n# Required Output\n"));
  EXPECT_TRUE(text.ends_with("- Ignore noisy app churn unless it changes the story of the day."));
  user["timezone"] = "";
  EXPECT_NE(render_ok({{"dailySummaryUser", user}}).find("\nTimezone: \n"), std::string::npos);
}

TEST(RenderTemplate, TranscriptPatchUserIsRaw) {
  EXPECT_EQ(render_ok({{"transcriptPatchUser", {{"transcriptJson", ""}}}}),
            "Apply corrections to this transcript JSON document:\n\n");
  EXPECT_EQ(render_ok({{"transcriptPatchUser", {{"transcriptJson", "not json & <x>"}}}}),
            "Apply corrections to this transcript JSON document:\n\nnot json & <x>");
}

TEST(RenderTemplate, ContextBlockAndSearchResultEdges) {
  EXPECT_EQ(render_ok({{"contextBlock", {{"contexts", nlohmann::json::array({{{"participants", nlohmann::json::array()}}})}}}}),
            "<context>\n</context>");
  EXPECT_EQ(render_ok({{"toolSearchSessions", {{"query", "q"}, {"results", nlohmann::json::array()}}}}),
            "Search results for \"q\":\n\n- No matching sessions found.");
}

TEST(RenderTemplate, EnhanceUserWithNothing) {
  nlohmann::json user = {{"session", nlohmann::json::object()},
                         {"participants", nlohmann::json::array()},
                         {"transcripts", nlohmann::json::array()},
                         {"preMeetingMemo", ""},
                         {"postMeetingMemo", ""}};
  EXPECT_EQ(render_ok({{"enhanceUser", user}}), "# Context\n\n\n\n\n\n# Transcript\n\n\n");
  user["template"] = {{"title", "T"}, {"sections", nlohmann::json::array()}};
  EXPECT_TRUE(render_ok({{"enhanceUser", user}}).ends_with(
      "\n\n# Output Template\n\n# Summary Template\n\nName: T\n\nSections:\n\nUse every section in order with its exact "
      "title. Keep sections without relevant content brief instead of inventing details.\n"));
}

std::expected<std::string, TemplateError> enhance_system(const char* language, const std::string& format) {
  nlohmann::json rec = {{"formatOverride", format}};
  if (language) rec["language"] = language;
  return render_template(read({{"enhanceSystem", rec}}), kNow);
}

TEST(EnhanceSystem, DefaultsLanguagesAndOverrides) {
  auto english = enhance_system(nullptr, "");
  ASSERT_TRUE(english);
  EXPECT_NE(english->find("meeting summaries in English. Maintain"), std::string::npos);
  EXPECT_NE(english->find("# Format Requirements\n\n- Use Markdown format"), std::string::npos);
  EXPECT_NE(english->find("include it in the total section count.\n\n# About Notes"), std::string::npos);
  EXPECT_TRUE(english->ends_with("\"I've analyzed\".\n  \n  "));

  auto german = enhance_system("de", "");
  ASSERT_TRUE(german);
  EXPECT_NE(german->find("follow the grammatical rules of German.\n  \n  "), std::string::npos);
  EXPECT_EQ(german->find("-했음"), std::string::npos);

  auto korean = enhance_system("ko", "");
  ASSERT_TRUE(korean);
  EXPECT_TRUE(korean->ends_with("\xEC\xA4\x84\xEC\x9E\x84.\n  "));
  auto korean_custom = enhance_system("ko", "Write bullets.");
  ASSERT_TRUE(korean_custom);
  EXPECT_EQ(korean_custom->find("-했음"), std::string::npos);
  EXPECT_NE(korean_custom->find("# Format Requirements\n\nWrite bullets.\n\n# About Notes"), std::string::npos);

  auto blanks = enhance_system("ko", " \n\t\r\n ");
  ASSERT_TRUE(blanks);
  EXPECT_EQ(*blanks, *korean);

  auto vars = enhance_system("ja", "Answer in {{ language }} as of {{ current_date }}.\r\n");
  ASSERT_TRUE(vars);
  EXPECT_NE(vars->find("\n\nAnswer in Japanese as of 2026-03-14.\n\n# About Notes"), std::string::npos);

  auto unknown = enhance_system(nullptr, "{{ zeta }} {{ alpha.name }} {{ language }}");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(), "validation error: unknown variables: alpha, zeta");

  auto syntax = enhance_system(nullptr, "{% if language %}");
  ASSERT_FALSE(syntax);
  EXPECT_TRUE(syntax.error().to_string().starts_with("syntax error: ")) << syntax.error().to_string();

  auto attribute = enhance_system(nullptr, "{{ language.upper() }}");
  ASSERT_FALSE(attribute);
  EXPECT_EQ(attribute.error().kind, TemplateError::Kind::runtime);
}

TEST(EnhanceSystem, CopiesOfAnEarlierPromptKeepTheirFormatAndCustomSections) {
  const std::string preface =
      "For structure, formatting, tone, and emphasis, these instructions take precedence over the Format "
      "Requirements. They do not override the requirements to stay accurate, use only the provided source material, "
      "and return only the summary.";
  std::string copy = "# General Instructions\r\n\r\nold\r\n\r\n# Format Requirements\r\n\r\n- Keep it short\r\n  - nested\r\n"
                     "\r\n# About Notes\r\n\r\nx\r\n\r\n# Custom Summary Instructions\r\n\r\n" +
                     preface + "\r\n\r\nUse a friendly tone.\r\n";
  auto out = enhance_system(nullptr, copy);
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("# Format Requirements\n\n- Keep it short\n  - nested\n\nUse a friendly tone.\n\n# About Notes"),
            std::string::npos);

  auto empty_section = enhance_system("ko", "# General Instructions\n# Format Requirements\n\n# About Notes\n");
  ASSERT_TRUE(empty_section);
  EXPECT_EQ(*empty_section, *enhance_system("ko", ""));

  std::string without_heading = "  # General Instructions\nhello\n# About Notes\n";
  auto whole = enhance_system(nullptr, without_heading);
  ASSERT_TRUE(whole);
  EXPECT_NE(whole->find("# Format Requirements\n\n# General Instructions\nhello\n# About Notes\n\n# About Notes"),
            std::string::npos);
}

TEST(TemplateSource, FixedTextsAndSizes) {
  EXPECT_EQ(template_source(EditableTemplate::enhance_format).size(), 893u);
  EXPECT_EQ(template_source(EditableTemplate::enhance_user).size(), 528u);
  EXPECT_EQ(template_source(EditableTemplate::title_user).size(), 122u);
  EXPECT_EQ(template_source(EditableTemplate::enhance_format), kDefaultFormatRequirements);
  EXPECT_EQ(kEnhanceSystemTemplate.size(), 2782u);
  EXPECT_TRUE(template_source(EditableTemplate::title_user).ends_with("{{ enhanced_note }}\n</note>\n\nNow, give me SUPER CONCISE "
                                                                      "title for above note. Only about the topic of the meeting.\n"));
}

TEST(TemplateError, DisplayTexts) {
  EXPECT_EQ((TemplateError{TemplateError::Kind::parse, "bad", {}, {}}).to_string(), "parse error: bad");
  EXPECT_EQ((TemplateError{TemplateError::Kind::validation, {}, {"a", "b"}, {"f"}}).to_string(),
            "validation error: unknown variables: a, b; unknown filters: f");
  EXPECT_EQ((TemplateError{TemplateError::Kind::validation, {}, {}, {"f"}}).to_string(), "validation error: unknown filters: f");
  EXPECT_EQ((TemplateError{TemplateError::Kind::compiled, "an error occurred when formatting an argument", {}, {}}).to_string(),
            "an error occurred when formatting an argument");
}

}  // namespace
}  // namespace template_app
