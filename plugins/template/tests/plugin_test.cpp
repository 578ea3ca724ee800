#include <template-plugin/plugin.hpp>

#include <plugin_test_app.hpp>
#include <test-support/memory.hpp>

#include <string>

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

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Hostile templates end with the engine's limit error: chains as long as the source allows (which the
// renderer would otherwise follow into a stack overflow) and small templates that build huge values.
// The process lives on with its peak resident size well under 300 MB.
TEST(TemplatePlugin, HostileTemplatesEndWithALimitError) {
  auto plugin = template_plugin::init_template_plugin();
  PluginTestApp app({plugin});
  // each template is made, rendered and dropped in turn, so that the test's own texts stay small
  auto check = [&](const std::string& source) {
    auto reply = app.call(plugin, "render_custom", {{"templateContent", source}, {"ctx", json::object()}});
    ASSERT_EQ(reply["type"], "reject") << source.substr(0, 120);
    EXPECT_TRUE(reply["error"].get<std::string>().starts_with("limit exceeded: "))
        << source.substr(0, 120) << " -> " << reply["error"];
  };
  for (std::size_t n : {10'000, 100'000, 1'000'000}) {
    check("{{ 1" + repeat("+1", n) + " }}");
    check("{{ 1" + repeat("|e", n) + " }}");
    check("{{ a" + repeat(".a", n) + " }}");
    check("{{ a" + repeat("[0]", n) + " }}");
    check("{{ 'a'" + repeat(".upper()", n) + " }}");
    check("{{ a" + repeat("(1)", n) + " }}");
    check("{{ 1" + repeat(" and 1", n) + " }}");
    check("{{ 1" + repeat(" or 1", n) + " }}");
    check("{{ 1" + repeat(" is number()", n) + " }}");
    check("{{ 1" + repeat(" if 1 else 1", n) + " }}");
    check("{{ " + repeat("-", n) + "1 }}");
    check("{{ " + repeat("not ", n) + "1 }}");
    check("{{ " + repeat("[", n) + repeat("]", n) + " }}");
    check(repeat("{% if 1 %}", n) + repeat("{% endif %}", n));
  }
  check("{% macro f(n) %}{% if n < 60 %}{{ f(n + 1)" + repeat("|e", 250) + " }}{% endif %}{% endmacro %}{{ f(0) }}");
  // values
  check("{{ [1,2,3]|batch(2000000000, 'x')|list|length }}");
  check("{% set a = range(100000)|list %}" + repeat("{% set a = a + a %}", 10) + "{{ a|length }}");
  check("{% set a = [range(100000)|list] %}" + repeat("{% set a = a + a %}", 30) + "{{ a|length }}");
  check("{% set a = [1] %}" + repeat("{% set a = [a, a] %}", 64) + "{{ a }}");
  check("{% set a = {'k': 1} %}" + repeat("{% set a = {'k': a, 'j': a} %}", 64) + "{{ a|tojson }}");
  check("{% set a = [] %}{% for i in range(100000) %}{% set a = [a] %}{% endfor %}{{ a }}");
  check("{% set a = [1] %}{% for i in range(100000) %}{% set a = a|batch(1)|list %}{% endfor %}{{ a }}");
  check("{% set s = 'x' * 16000000 %}{% set l = [" + repeat("s ~ 'y', ", 20) + "] %}{{ l|length }}");
  check("{% set s = 'x ' * 8000000 %}{{ s.split()|length }}{{ s.split(' ')|length }}");
  check("{% set s = 'x' * 16000000 %}{% for c in s %}{% endfor %}{{ s|list|length }}");
  check("{% set s = '\n' * 1000000 %}{{ s|indent('" + std::string(100, 'y') + "', true, true)|length }}");
  for (int i = 0; i < 20; ++i) {
    check("{% set s = 'x' * 15000000 %}" + repeat("{% set s = s[1:] ~ 'y' %}", 30) + "{{ s|length }}");
  }
  if (test_support::kResidentSizeIsTheCodes) { EXPECT_LT(test_support::peak_resident_mib(), 300u); }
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
