#include <template-plugin/plugin.hpp>

#include <plugin_test_app.hpp>

namespace {

using nlohmann::json;
using namespace plugin_testing;

TEST(TemplatePlugin, RenderGivesThePromptOrTheReadingError) {
  auto plugin = template_plugin::init_template_plugin();
  PluginTestApp app({plugin});
  EXPECT_EQ(app.call(plugin, "render", {{"tpl", {{"titleUser", {{"enhancedNote", "a & b"}}}}}}),
            resolved("<note>\na &#38; b\n</note>\n\nNow, give me SUPER CONCISE title for above note. Only about the topic "
                     "of the meeting."));
  EXPECT_EQ(app.call(plugin, "render", {{"tpl", {{"enhanceUser", {{"session", json::object()}}}}}}),
            rejected("invalid args `tpl` for command `render`: missing field `participants`"));
  EXPECT_EQ(app.call(plugin, "render", {{"tpl", {{"enhanceSystem", {{"formatOverride", "{{ b }}{{ a }}"}}}}}}),
            rejected("validation error: unknown variables: a, b"));
  auto missing = app.call(plugin, "render");
  EXPECT_EQ(missing["type"], "reject");
  // the enhance user prompt keeps its final line break
  auto user = app.call(plugin, "render", {{"tpl", {{"enhanceUser", {{"session", json::object()},
                                                                    {"participants", json::array()},
                                                                    {"transcripts", json::array()},
                                                                    {"preMeetingMemo", ""},
                                                                    {"postMeetingMemo", ""}}}}}});
  EXPECT_EQ(user, resolved("# Context\n\n\n\n\n\n# Transcript\n\n\n"));
}

TEST(TemplatePlugin, RenderCustomTrimsAndRefusesNonObjectContexts) {
  auto plugin = template_plugin::init_template_plugin();
  PluginTestApp app({plugin});
  EXPECT_EQ(app.call(plugin, "render_custom", {{"templateContent", "\n  {% include \"title.user\" %}  \n\n"},
                                               {"ctx", {{"enhanced_note", "N"}}}}),
            resolved("<note>\nN\n</note>\n\nNow, give me SUPER CONCISE title for above note. Only about the topic of the "
                     "meeting."));
  EXPECT_EQ(app.call(plugin, "render_custom", {{"templateContent", ""}, {"ctx", json::object()}}), resolved(""));
  EXPECT_EQ(app.call(plugin, "render_custom", {{"templateContent", " a\n\n b \n"}, {"ctx", json::object()}}),
            resolved("a\n\n b"));
  EXPECT_EQ(app.call(plugin, "render_custom", {{"templateContent", "x"}, {"ctx", json::array()}})["type"], "reject");
  EXPECT_EQ(app.call(plugin, "render_custom", {{"templateContent", "{{ a.b }}"}, {"ctx", json::object()}}),
            rejected("undefined value: cannot read attribute `b` of undefined `a` (in <string>:1)"));
}

TEST(TemplatePlugin, TemplateSources) {
  auto plugin = template_plugin::init_template_plugin();
  PluginTestApp app({plugin});
  EXPECT_EQ(app.call(plugin, "get_template_source", {{"template", "enhanceFormat"}})["value"].get<std::string>().size(), 893u);
  EXPECT_EQ(app.call(plugin, "get_template_source", {{"template", "enhanceUser"}})["value"].get<std::string>().size(), 528u);
  EXPECT_EQ(app.call(plugin, "get_template_source", {{"template", "titleUser"}})["value"].get<std::string>().size(), 122u);
  EXPECT_EQ(app.call(plugin, "get_template_source", {{"template", "enhanceSystem"}}),
            rejected("invalid args `template` for command `get_template_source`: unknown variant `enhanceSystem`, expected "
                     "one of `enhanceFormat`, `enhanceUser`, `titleUser`"));
  EXPECT_EQ(app.call(plugin, "nosuch"), json({{"type", "unhandled"}}));
}

}  // namespace
