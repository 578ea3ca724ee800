// Reading `tpl` the way the render command does: the exact texts the front end receives.
#include "template-app/template.hpp"

#include <host/args.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace template_app {
namespace {

std::string read_error(const char* tpl_json) {
  auto read = host::read_arg_value<Template>(nlohmann::json::parse(tpl_json));
  if (read) return "ok:" + std::to_string(read->index());
  return host::invalid_args_text("tpl", "render", read.error());
}

TEST(TemplateReader, TableOfInputs) {
  const std::string all =
      "expected one of `activityCaptureSystem`, `activityCaptureUser`, `dailySummarySystem`, `dailySummaryUser`, "
      "`enhanceSystem`, `enhanceUser`, `eventContactSystem`, `eventContactUser`, `titleSystem`, `titleUser`, "
      "`chatSystem`, `contextBlock`, `toolSearchSessions`, `transcriptPatchSystem`, `transcriptPatchUser`";
  const std::pair<const char*, std::string> cases[] = {
      {R"({"titleUser": {"enhancedNote": "n"}})", "ok:9"},
      {R"({"titleUser": {"enhancedNote": "n", "id": 7}})", "ok:9"},
      {R"({"titleUser": ["n"]})", "ok:9"},
      {R"({"titleUser": []})", "invalid args `tpl` for command `render`: invalid length 0, expected struct TitleUser with 1 element"},
      {R"({"titleUser": ["n", "extra"]})", "invalid args `tpl` for command `render`: invalid length 2, expected fewer elements in array"},
      {R"({"titleUser": {}})", "invalid args `tpl` for command `render`: missing field `enhancedNote`"},
      {R"({"titleUser": {"enhancedNote": null}})", "invalid args `tpl` for command `render`: invalid type: null, expected a string"},
      {R"("titleUser")", "invalid args `tpl` for command `render`: invalid type: unit variant, expected newtype variant"},
      {R"({"TitleUser": {"enhancedNote": "n"}})", "invalid args `tpl` for command `render`: unknown variant `TitleUser`, " + all},
      {R"({"titleSystem": {}, "titleUser": {"enhancedNote": "n"}})", "invalid args `tpl` for command `render`: invalid value: map, expected map with a single key"},
      {R"({})", "invalid args `tpl` for command `render`: invalid value: map, expected map with a single key"},
      {R"({"enhanceUser": {"participants": [], "transcripts": [], "postMeetingMemo": ""}})",
       "invalid args `tpl` for command `render`: missing field `session`"},
      {R"({"enhanceUser": {"session": {}, "participants": [], "transcripts": [], "postMeetingMemo": ""}})",
       "invalid args `tpl` for command `render`: missing field `preMeetingMemo`"},
      {R"({"enhanceUser": {"session": {}, "participants": [{"jobTitle": "x"}], "transcripts": [], "preMeetingMemo": "", "postMeetingMemo": ""}})",
       "invalid args `tpl` for command `render`: missing field `name`"},
      {R"({"enhanceUser": {"session": {}, "participants": [{"name": "a", "JobTitle": "x"}], "template": null, "transcripts": [], "preMeetingMemo": "", "postMeetingMemo": ""}})",
       "ok:5"},
      {R"({"enhanceSystem": {"formatOverride": ""}})", "ok:4"},
      {R"({"enhanceSystem": {"language": "ko"}})", "invalid args `tpl` for command `render`: missing field `formatOverride`"},
      {R"({"eventContactSystem": {}})", "ok:6"},
      {R"({"eventContactSystem": {"anything": [1, 2]}})", "ok:6"},
      {R"({"eventContactSystem": []})", "ok:6"},
      {R"({"eventContactSystem": null})", "invalid args `tpl` for command `render`: invalid type: null, expected struct EventContactSystem"},
      {R"({"dailySummaryUser": {"date": "d", "stats": {"signalCount": 4294967295, "screenshotCount": 0, "analysisCount": 0, "uniqueAppCount": 0}, "topApps": [], "analyses": [], "totalAnalysisCount": 0}})",
       "ok:3"},
      {R"({"dailySummaryUser": {"date": "d", "stats": {"signalCount": 4294967296, "screenshotCount": 0, "analysisCount": 0, "uniqueAppCount": 0}, "topApps": [], "analyses": [], "totalAnalysisCount": 0}})",
       "invalid args `tpl` for command `render`: invalid value: integer `4294967296`, expected u32"},
      {R"({"dailySummaryUser": {"date": "d", "stats": {"signalCount": -1, "screenshotCount": 0, "analysisCount": 0, "uniqueAppCount": 0}, "topApps": [], "analyses": [], "totalAnalysisCount": 0}})",
       "invalid args `tpl` for command `render`: invalid value: integer `-1`, expected u32"},
      {R"({"dailySummaryUser": {"date": "d", "stats": {"signalCount": 3.0, "screenshotCount": 0, "analysisCount": 0, "uniqueAppCount": 0}, "topApps": [], "analyses": [], "totalAnalysisCount": 0}})",
       "invalid args `tpl` for command `render`: invalid type: floating point `3.0`, expected u32"},
      {R"({"toolSearchSessions": {"query": "q", "results": [{"id": "a", "score": 1}]}})", "ok:12"},
      {R"({"toolSearchSessions": {"query": "q", "results": [{"id": "a", "score": 0.5, "createdAt": null}]}})", "ok:12"},
      {R"({"toolSearchSessions": {"query": "q", "results": [{"id": "a", "score": 0.5, "createdAt": -5}]}})",
       "invalid args `tpl` for command `render`: invalid value: integer `-5`, expected u64"},
      {R"({"eventContactUser": {"candidates": [{"isCurrentUser": 1, "isOrganizer": false}]}})",
       "invalid args `tpl` for command `render`: invalid type: integer `1`, expected a boolean"},
      {R"({"eventContactUser": {"candidates": [{"isCurrentUser": "true", "isOrganizer": false}]}})",
       "invalid args `tpl` for command `render`: invalid type: string \"true\", expected a boolean"},
      {R"({"contextBlock": {"contexts": []}})", "ok:11"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(read_error(input), expected) << input;
}

// The enhance system prompt's input, as `tpl` carries it: unknown names skipped, the array form needs
// both positions, faults of present members first. Null is named as the whole `tpl` reader names it.
TEST(TemplateReader, EnhanceSystemInput) {
  const std::string frame = "invalid args `tpl` for command `render`: ";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"formatOverride": "- bullets"})", "ok:none|- bullets"},
      {R"({"formatOverride": "", "language": "ko", "tone": {"x": [1]}})", "ok:ko|"},
      {R"([null, "f"])", "ok:none|f"},
      {R"(["de", ""])", "ok:de|"},
      {R"({})", frame + "missing field `formatOverride`"},
      {R"({"format_override": "f"})", frame + "missing field `formatOverride`"},
      {R"({"language": 1, "formatOverride": "f"})", frame + "invalid type: integer `1`, expected a string"},
      {R"({"language": 1})", frame + "invalid type: integer `1`, expected a string"},
      {R"({"formatOverride": null})", frame + "invalid type: null, expected a string"},
      {R"([])", frame + "invalid length 0, expected struct EnhanceSystem with 2 elements"},
      {R"(["ko"])", frame + "invalid length 1, expected struct EnhanceSystem with 2 elements"},
      {R"(["ko", "f", "x"])", frame + "invalid length 3, expected fewer elements in array"},
      {R"([null, null])", frame + "invalid type: null, expected a string"},
      {R"("f")", frame + "invalid type: string \"f\", expected struct EnhanceSystem"},
  };
  for (const auto& [input, expected] : cases) {
    const auto tpl = nlohmann::json{{"enhanceSystem", nlohmann::json::parse(input)}};
    auto read = host::read_arg_value<Template>(tpl);
    std::string got;
    if (!read) {
      got = host::invalid_args_text("tpl", "render", read.error());
    } else if (const auto* in = std::get_if<EnhanceSystem>(&*read)) {
      got = "ok:" + in->language.value_or("none") + "|" + in->format_override;
    }
    EXPECT_EQ(got, expected) << input;
  }
}

TEST(TemplateReader, EditableTemplateNames) {
  auto ok = host::read_arg_value<EditableTemplate>(nlohmann::json("enhanceFormat"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, EditableTemplate::enhance_format);
  auto bad = host::read_arg_value<EditableTemplate>(nlohmann::json("enhanceSystem"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "unknown variant `enhanceSystem`, expected one of `enhanceFormat`, `enhanceUser`, `titleUser`");
}

}  // namespace
}  // namespace template_app
