#include "template-engine/engine.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace template_engine {
namespace {

struct Case {
  const char* source;
  const char* context;  // JSON object
  const char* expected;  // nullptr: the render fails
};

std::expected<std::string, Error> run(const Environment& env, const Case& c) {
  return env.render_str(c.source, Value::from_json(nlohmann::json::parse(c.context)));
}

void check_table(const Environment& env, std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    auto out = run(env, c);
    if (c.expected) {
      ASSERT_TRUE(out.has_value()) << c.source << " -> " << out.error().to_string();
      EXPECT_EQ(*out, c.expected) << c.source;
    } else {
      EXPECT_FALSE(out.has_value()) << c.source << " -> " << (out ? *out : "");
    }
  }
}

Environment lenient() { return Environment({.undefined = UndefinedMode::lenient, .python_methods = true}); }
Environment strict() { return Environment({.undefined = UndefinedMode::strict}); }

TEST(TemplateEngine, OutputAndLiterals) {
  check_table(lenient(), {
      {"", "{}", ""},
      {"plain text\n", "{}", "plain text"},
      {"a\n\n", "{}", "a\n"},
      {"{{ 1 }}{{ 2.5 }}{{ 3.0 }}{{ -4 }}", "{}", "12.53.0-4"},
      {"{{ 'a' \"b\" }}", "{}", "ab"},
      {"{{ 'it\\'s\\n' }}", "{}", "it's\n"},
      {"{{ true }} {{ False }} {{ none }} {{ None }}", "{}", "true false none none"},
      {"{{ [1, 'a', none] }}", "{}", "[1, \"a\", none]"},
      {"{{ {'a': 1} }}", "{}", "{\"a\": 1}"},
      {"{{ x }}", R"({"x": null})", "none"},
      {"{{ x }}", R"({"x": 1e20})", "1e+20"},
      {"{{ x }}", R"({"x": 0.1})", "0.1"},
      {"{# note #}a{# b #}", "{}", "a"},
      {"{% raw %}{{ x }}{% endraw %}", "{}", "{{ x }}"},
      {"{{ 1 }", "{}", nullptr},
      {"{% if %}", "{}", nullptr},
      {"{{ 'open }}", "{}", nullptr},
      {"{% frobnicate %}", "{}", nullptr},
  });
}

TEST(TemplateEngine, WhitespaceControl) {
  check_table(lenient(), {
      {"a  {{- 1 -}}  b", "{}", "a1b"},
      {"a\n  {%- if true %}\nx{% endif -%}\n  b", "{}", "a\nxb"},
      {"{% if true %}\nx\n{% endif %}\n", "{}", "\nx\n"},
      {"a {#- c -#} b", "{}", "ab"},
      {"  {% if true %}x{% endif %}  ", "{}", "  x  "},
  });
}

TEST(TemplateEngine, Operators) {
  check_table(lenient(), {
      {"{{ 1 + 2 * 3 }}|{{ (1 + 2) * 3 }}|{{ 7 // 2 }}|{{ -7 // 2 }}|{{ -7 % 3 }}|{{ 7 / 2 }}|{{ 2 ** 10 }}", "{}",
       "7|9|3|-4|2|3.5|1024"},
      {"{{ 'a' ~ 1 ~ none ~ true }}|{{ 'ab' * 2 }}|{{ [1] + [2] }}|{{ [1, 'a'] | join(none | string) }}|{{ 'x' * true }}", "{}",
       "a1NoneTrue|abab|[1, 2]|1Nonea|x"},
      {"{{ 1 == 1.0 }}{{ 1 != 2 }}{{ 'a' < 'b' }}{{ 1 < 2 < 3 }}{{ 3 > 2 > 2 }}", "{}", "truetruetruetruefalse"},
      {"{{ 'b' in 'abc' }}{{ 2 in [1, 2] }}{{ 'k' in {'k': 1} }}{{ 3 not in [1] }}", "{}", "truetruetruetrue"},
      {"{{ x or 'd' }}|{{ 0 and 1 }}|{{ not x }}|{{ 'y' if x else 'n' }}|{{ 'y' if x }}", "{}", "d|0|true|n|"},
      {"{{ 1 / 0 }}", "{}", nullptr},
      {"{{ 'a' + 1 }}", "{}", nullptr},
      {"{{ 1 < 'a' }}", "{}", nullptr},
      {"{{ 9223372036854775807 + 1 }}", "{}", nullptr},
      {"{{ x + 1 }}", "{}", nullptr},
  });
}

TEST(TemplateEngine, AttributesItemsAndSlices) {
  check_table(lenient(), {
      {"{{ s.title }}|{{ s['title'] }}|{{ l[0] }}|{{ l[-1] }}|{{ l.1 }}|{{ l[9] }}", R"({"s": {"title": "T"}, "l": [1, 2]})",
       "T|T|1|2|2|"},
      {"{{ l[1:] }}|{{ l[::-1] }}|{{ 'héllo'[1:3] }}|{{ 'abc'[-1] }}", R"({"l": [1, 2, 3]})", "[2, 3]|[3, 2, 1]|él|c"},
      {"{{ s.missing }}|{{ n.x }}", R"({"s": {}, "n": null})", "|"},
      {"{{ missing.x }}", "{}", nullptr},
      {"{{ missing['x'] }}", "{}", nullptr},
      {"{{ s.missing.x }}", R"({"s": {}})", nullptr},
  });
}

TEST(TemplateEngine, Conditions) {
  check_table(lenient(), {
      {"{% if a %}A{% elif b %}B{% else %}C{% endif %}", R"({"a": 0, "b": "x"})", "B"},
      {"{% if a %}A{% elif b %}B{% else %}C{% endif %}", "{}", "C"},
      {"{% if l | length > 0 %}n{% endif %}", R"({"l": [1]})", "n"},
      {"{% if '' or [] or {} or 0 or 0.0 or none %}t{% else %}f{% endif %}", "{}", "f"},
      {"{% if x %}{% endif", "{}", nullptr},
      {"{% if x %}", "{}", nullptr},
  });
}

TEST(TemplateEngine, Loops) {
  check_table(lenient(), {
      {"{% for x in l %}{{ x }}{% if not loop.last %}, {% endif %}{% endfor %}", R"({"l": [1, 2, 3]})", "1, 2, 3"},
      {"{% for x in l %}{{ loop.index }}{{ loop.index0 }}{{ loop.revindex }}{{ loop.first }}/{% endfor %}", R"({"l": ["a", "b"]})",
       "102true/211false/"},
      {"{% for x in l %}{{ loop.cycle('o', 'e') }}{% endfor %}", R"({"l": [1, 2, 3]})", "oeo"},
      {"{% for k, v in m.items() %}{{ k }}={{ v }};{% endfor %}", R"({"m": {"a": 1, "b": 2}})", "a=1;b=2;"},
      {"{% for k in m %}{{ k }}{% endfor %}", R"({"m": {"a": 1, "b": 2}})", "ab"},
      {"{% for c in 'hé' %}[{{ c }}]{% endfor %}", "{}", "[h][é]"},
      {"{% for x in missing %}x{% else %}empty{% endfor %}", "{}", "empty"},
      {"{% for x in l if x > 1 %}{{ x }}{{ loop.length }}{% endfor %}", R"({"l": [1, 2, 3]})", "2232"},
      {"{% for x in range(3) %}{{ x }}{% endfor %}{% for x in range(1, 7, 2) %}{{ x }}{% endfor %}", "{}", "012135"},
      {"{% for a, b in [[1, 2], [3, 4]] %}{{ a + b }}{% endfor %}", "{}", "37"},
      {"{% set n = 1 %}{% for x in [1] %}{% set n = 2 %}{% endfor %}{{ n }}", "{}", "1"},
      {"{% for x in 5 %}{% endfor %}", "{}", nullptr},
      {"{% for a, b in [[1]] %}{% endfor %}", "{}", nullptr},
  });
}

TEST(TemplateEngine, SetMacrosAndWith) {
  check_table(lenient(), {
      {"{% set a = 1 %}{% set b, c = 2, 3 %}{{ a }}{{ b }}{{ c }}", "{}", "123"},
      {"{% set t %}in {{ 1 }}{% endset %}[{{ t }}]", "{}", "[in 1]"},
      {"{% macro m(a, b='B') -%}{{ a }}{{ b }}{%- endmacro %}{{ m(1) }}|{{ m(1, 2) }}|{{ m(b=3, a=4) }}|{{ m() }}", "{}",
       "1B|12|43|B"},
      {"{% macro m() %}{{ v }}{% endmacro %}{{ m() }}", R"({"v": "ctx"})", "ctx"},
      {"{% macro m(a) %}{% endmacro %}{{ m(1, 2) }}", "{}", nullptr},
      {"{% macro m(a) %}{% endmacro %}{{ m(z=1) }}", "{}", nullptr},
      {"{% with a = 1, b = 2 %}{{ a + b }}{% endwith %}{{ a }}", "{}", "3"},
      {"{{ nosuch() }}", "{}", nullptr},
  });
}

TEST(TemplateEngine, Filters) {
  check_table(lenient(), {
      {"{{ l | length }}|{{ 'hé' | length }}|{{ m | length }}|{{ missing | length }}", R"({"l": [1, 2], "m": {"a": 1}})", "2|2|1|0"},
      {"{{ 'aB' | upper }}{{ 'aB' | lower }}{{ 'hello wORLD' | title }}{{ 'hELLO' | capitalize }}", "{}", "ABabHello WorldHello"},
      {"{{ '  x  ' | trim }}|{{ 'xxaxx' | trim('x') }}|{{ 'a-b' | replace('-', '+') }}", "{}", "x|a|a+b"},
      {"{{ missing | default('d') }}|{{ '' | default('d') }}|{{ '' | default('d', true) }}|{{ missing | d }}", "{}", "d||d|"},
      {"{{ l | join(', ') }}|{{ l | first }}|{{ l | last }}|{{ l | reverse | list }}|{{ l | sum }}", R"({"l": [3, 1, 2]})",
       "3, 1, 2|3|2|[2, 1, 3]|6"},
      {"{{ l | sort }}|{{ l | sort(reverse=true) }}|{{ l | min }}|{{ l | max }}|{{ [1, 1, 2] | unique | list }}", R"({"l": [3, 1, 2]})",
       "[1, 2, 3]|[3, 2, 1]|1|3|[1, 2]"},
      {"{{ u | map(attribute='n') | join }}|{{ u | selectattr('n', 'odd') | map(attribute='n') | list }}|{{ [1, 2, 3] | select('even') | list }}|{{ [1, 0] | reject | list }}",
       R"({"u": [{"n": 1}, {"n": 2}]})", "12|[1]|[2]|[0]"},
      {"{{ ['a', 'b'] | map('upper') | join }}|{{ m | dictsort(by='value') }}|{{ m | items }}", R"({"m": {"b": 1, "a": 2}})",
       "AB|[[\"b\", 1], [\"a\", 2]]|[[\"a\", 2], [\"b\", 1]]"},
      {"{{ '3' | int + 1 }}|{{ 'x' | int }}|{{ '2.5' | float }}|{{ 2.5 | round }}|{{ 2.567 | round(2) }}|{{ -3 | abs }}", "{}",
       "4|0|2.5|2.0|2.57|3"},
      {"{{ m | tojson }}|{{ '<a&b>' | e }}", R"({"m": {"b": [1, "x"], "a": null}})",
       "{\"a\": null, \"b\": [1, \"x\"]}|&lt;a&amp;b&gt;"},
      {"{{ [1, 2, 3, 4, 5] | batch(2) | list }}|{{ 'a b  c' | wordcount }}|{{ 'ab' | center(6) }}|", "{}",
       "[[1, 2], [3, 4], [5]]|3|  ab  |"},
      {"{{ 'line1\nline2' | indent(2) }}|{{ 'hello world foo' | truncate(9, leeway=0) }}", "{}", "line1\n  line2|hello..."},
      {"{{ 1 | nosuch }}", "{}", nullptr},
      {"{{ 1 | length }}", "{}", nullptr},
      {"{{ 'a' | upper(1) }}", "{}", nullptr},
  });
}

TEST(TemplateEngine, Tests) {
  check_table(lenient(), {
      {"{{ x is defined }}{{ y is undefined }}{{ n is none }}{{ 3 is odd }}{{ 4 is even }}{{ 6 is divisibleby 3 }}",
       R"({"x": 1, "n": null})", "truetruetruetruetruetrue"},
      {"{{ 's' is string }}{{ 1 is number }}{{ 1 is integer }}{{ 1.0 is float }}{{ m is mapping }}{{ l is sequence }}",
       R"({"m": {}, "l": []})", "truetruetruetruetruetrue"},
      {"{{ 1 is eq 1 }}{{ 2 is gt 1 }}{{ 1 is in [1] }}{{ 'A' is upper }}{{ x is not defined }}", "{}", "truetruetruetruetrue"},
      {"{{ 1 is nosuch }}", "{}", nullptr},
  });
}

TEST(TemplateEngine, PythonMethodsOnlyWhenSwitchedOn) {
  check_table(lenient(), {
      {"{{ ' a b '.strip() }}|{{ 'a,b'.split(',') }}|{{ 'a b  c'.split() }}|{{ 'abc'.startswith('ab') }}|{{ 'abc'.endswith(('x', 'c')) }}",
       "{}", "a b|[\"a\", \"b\"]|[\"a\", \"b\", \"c\"]|true|true"},
      {"{{ m.keys() | list }}|{{ m.get('a') }}|{{ m.get('z', 0) }}|{{ m.get('z') }}|{{ 'x'.upper() }}", R"({"m": {"a": 1}})",
       "[\"a\"]|1|0|none|X"},
      {"{{ 'a'.nosuch() }}", "{}", nullptr},
      {"{{ missing.upper() }}", "{}", nullptr},
  });
  check_table(strict(), {
      {"{{ 'x'.upper() }}", "{}", nullptr},
      {"{{ 'x' | upper }}", "{}", "X"},
  });
}

TEST(TemplateEngine, UndefinedModes) {
  // The same templates under both modes: lenient prints and tests undefined as empty and false,
  // strict fails on every use except `is defined` and `default`.
  const Case lenient_cases[] = {
      {"[{{ x }}]", "{}", "[]"},
      {"{% if x %}y{% else %}n{% endif %}", "{}", "n"},
      {"{% for i in x %}i{% endfor %}", "{}", ""},
      {"{{ x ~ 'a' }}", "{}", "a"},
      {"{{ x is defined }}", "{}", "false"},
      {"{{ x | default('d') }}", "{}", "d"},
      {"{{ x == y }}", "{}", "true"},
  };
  const char* strict_expected[] = {nullptr, nullptr, nullptr, nullptr, "false", "d", nullptr};
  auto len = lenient();
  auto str = strict();
  for (std::size_t i = 0; i < std::size(lenient_cases); ++i) {
    auto l = run(len, lenient_cases[i]);
    ASSERT_TRUE(l.has_value()) << lenient_cases[i].source;
    EXPECT_EQ(*l, lenient_cases[i].expected);
    auto s = run(str, {lenient_cases[i].source, "{}", strict_expected[i]});
    if (strict_expected[i]) {
      ASSERT_TRUE(s.has_value()) << lenient_cases[i].source;
      EXPECT_EQ(*s, strict_expected[i]);
    } else {
      ASSERT_FALSE(s.has_value()) << lenient_cases[i].source;
      EXPECT_EQ(s.error().kind, ErrorKind::undefined) << lenient_cases[i].source;
    }
  }
}

TEST(TemplateEngine, NamedTemplates) {
  auto env = lenient();
  ASSERT_TRUE(env.add_template("greet", "Hello {{ name }}!\n"));
  ASSERT_TRUE(env.add_template("macros", "{% macro shout(t, end='!') -%}{{ t | upper }}{{ end }}{%- endmacro %}{% set hidden = 1 %}"));
  ASSERT_TRUE(env.add_template("base", "<{% block head %}H{% endblock %}|{% block body %}B{% endblock %}>"));
  ASSERT_TRUE(env.add_template("mid", "{% extends \"base\" %}{% block head %}M{% endblock %}"));
  ASSERT_TRUE(env.add_template("self", "{% include \"self\" %}"));
  ASSERT_TRUE(env.add_template("ping", "{% include \"pong\" %}"));
  ASSERT_TRUE(env.add_template("pong", "{% include \"ping\" %}"));
  check_table(env, {
      {"{% include \"greet\" %}", R"({"name": "Ada"})", "Hello Ada!"},
      {"{% for name in ['a', 'b'] %}{% include 'greet' %};{% endfor %}", "{}", "Hello a!;Hello b!;"},
      {"{% from \"macros\" import shout %}{{ shout('hi') }}", "{}", "HI!"},
      {"{% from \"macros\" import shout as s %}{{ s('hi', end='?') }}", "{}", "HI?"},
      {"{% import \"macros\" as m %}{{ m.shout('x') }}", "{}", "X!"},
      {"{% extends \"base\" %}{% block body %}C{% endblock %}ignored", "{}", "<H|C>"},
      {"{% extends \"mid\" %}{% block body %}C{% endblock %}", "{}", "<M|C>"},
      {"{% include \"nosuch\" %}", "{}", nullptr},
      {"{% include \"nosuch\" ignore missing %}ok", "{}", "ok"},
      {"{% include \"self\" %}", "{}", nullptr},
      {"{% include \"ping\" %}", "{}", nullptr},
  });
}

TEST(TemplateEngine, UndeclaredVariables) {
  struct U {
    const char* source;
    std::set<std::string> expected;
  };
  const U cases[] = {
      {"{{ language }} {{ current_date }}", {"language", "current_date"}},
      {"{{ meeting.title }} {{ x['k'] }}", {"meeting", "x"}},
      {"{% set a = 1 %}{{ a }}{{ b }}", {"b"}},
      {"{{ a }}{% set a = 1 %}", {"a"}},
      {"{% for i in items %}{{ i }}{{ loop.index }}{{ other }}{% endfor %}", {"items", "other"}},
      {"{% macro m(p) %}{{ p }}{{ q }}{% endmacro %}{{ m(r) }}", {"q", "r"}},
      {"{% if c %}{% set v = 1 %}{% endif %}{{ v }}", {"c", "v"}},
      {"{% if c %}{% set v = 1 %}{% else %}{% set v = 2 %}{% endif %}{{ v }}", {"c"}},
      {"{{ range(3) }}{{ x | default(y) }}", {"x", "y"}},
  };
  auto env = strict();
  for (const auto& c : cases) {
    auto tpl = env.compile(c.source);
    ASSERT_TRUE(tpl) << c.source;
    EXPECT_EQ(tpl->undeclared_variables(), c.expected) << c.source;
  }
}

TEST(TemplateEngine, HostileTemplatesHitTheirBounds) {
  Options opts{.undefined = UndefinedMode::lenient, .python_methods = true};
  opts.limits.max_steps = 200'000;
  Environment env(opts);
  auto limit = [&](std::string source) {
    auto out = env.render_str(source, Value(Map{}));
    ASSERT_FALSE(out.has_value()) << source.substr(0, 80);
    EXPECT_EQ(out.error().kind, ErrorKind::limit) << out.error().to_string();
  };
  limit(std::string(opts.limits.max_source_bytes + 1, 'x'));
  limit("{{ " + std::string(300, '(') + "1" + std::string(300, ')') + " }}");
  limit("{{ " + std::string(300, '[') + std::string(300, ']') + " }}");
  std::string nested;
  for (int i = 0; i < 300; ++i) nested += "{% if true %}";
  for (int i = 0; i < 300; ++i) nested += "{% endif %}";
  limit("{{ 1 }}" + nested);
  limit("{% macro f(n) %}{{ f(n + 1) }}{% endmacro %}{{ f(0) }}");
  limit("{{ range(100001) | length }}");
  limit("{% for a in range(1000) %}{% for b in range(1000) %}{% endfor %}{% endfor %}");
  limit("{{ 'x' * 20000000 }}");
  limit("{% set s = 'xxxxxxxxxxxxxxxx' %}{% for i in range(21) %}{% set s = s ~ s %}{% endfor %}"
        "{% for i in range(30) %}{% set s = s ~ s %}{{ s | length }}{% endfor %}");
  limit("{% set s = 'x' * 1000000 %}{% for i in range(20) %}{{ s }}{% endfor %}");
  limit("{{ ('x' * 1000000).replace('x', 'xxxxxxxxxxxxxxxxxxxxxxx') }}");
  // chains count their length against the nesting limit, whatever their kind
  auto chain = [](std::string head, std::string_view link, int n) {
    for (int i = 0; i < n; ++i) head += link;
    return "{{ " + head + " }}";
  };
  for (std::string_view link : {"+1", "|e", ".a", "[0]", ".upper()", "(1)", " and 1", " or 1", " is number()"}) {
    limit(chain("1", link, 300));
    limit(chain("1", link, 100'000));
  }
  limit(chain("(1" + std::string(200, '+') + "1)", ".a", 200));
  // and chains inside macros calling each other count together
  limit("{% macro f(n) %}{% if n < 60 %}{{ f(n + 1)" + chain("", "|e", 250).substr(3) + "{% endif %}{% endmacro %}{{ f(0) }}");
  // values: deep, heavy, or many
  limit("{{ [1,2,3]|batch(2000000000, 'x')|list|length }}");
  limit("{% set a = range(100000)|list %}{% set a = a + a %}{% set a = a + a %}{% set a = a + a %}{% set a = a + a %}"
        "{% set a = a + a %}{% set a = a + a %}{{ a|length }}");
  limit("{% set a = [] %}{% for i in range(1000) %}{% set a = [a] %}{% endfor %}{{ a }}");
  limit("{% set a = [1] %}{% for i in range(64) %}{% set a = [a, a] %}{% endfor %}{{ a|tojson }}");
  limit("{% set a = {} %}{% for i in range(64) %}{% set a = {'x': a, 'y': a} %}{% endfor %}{{ a }}");
  limit("{% set s = 'x ' * 8000000 %}{{ s.split()|length }}");
  limit("{% for c in 'x' * 16000000 %}{% endfor %}");
  // the bounds leave ordinary templates alone
  auto ok = env.render_str("{% for i in range(100) %}{{ i }}{% endfor %}", Value(Map{}));
  ASSERT_TRUE(ok.has_value());
  auto long_chain = env.render_str(chain("1", "+1", 200) + chain("[[1]]", "|first", 2) + chain("'a'", ".upper()", 100),
                                   Value(Map{}));
  ASSERT_TRUE(long_chain.has_value()) << long_chain.error().to_string();
  EXPECT_EQ(*long_chain, "2011A");
  auto built = env.render_str("{% set a = [] %}{% for i in range(200) %}{% set a = [a] %}"
                               "{% if loop.last %}{{ a|length }}{% endif %}{% endfor %}"
                               "{{ (range(100000)|list + range(100000)|list)|length }}{{ ('ab' * 1000).split('b')|length }}",
                               Value(Map{}));
  ASSERT_TRUE(built.has_value()) << built.error().to_string();
  EXPECT_EQ(*built, "12000001001");
}

TEST(TemplateEngine, ValueBudgetCountsWhatARenderBuilds) {
  Options opts{.undefined = UndefinedMode::lenient, .python_methods = true};
  opts.limits.max_value_bytes = 1 << 20;
  Environment env(opts);
  // shared parts are free: the same list a thousand times over
  auto shared = env.render_str("{% set a = range(1000)|list %}{% for i in range(1000) %}{% set b = a %}{% endfor %}"
                               "{{ b|length }}",
                               Value(Map{}));
  ASSERT_TRUE(shared.has_value()) << shared.error().to_string();
  // new lists each count: 20 of 1,000 slots fit, 20 of 10,000 do not
  auto fits = env.render_str("{% for i in range(20) %}{{ (range(1000)|list)|length }}{% endfor %}", Value(Map{}));
  ASSERT_TRUE(fits.has_value()) << fits.error().to_string();
  auto over = env.render_str("{% for i in range(20) %}{{ (range(10000)|list)|length }}{% endfor %}", Value(Map{}));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().to_string(), "limit exceeded: values of more than 1048576 bytes built (in <string>:1)");
  // and so does one value that holds a lot, counted as written out
  auto heavy = env.render_str("{% set a = range(1000)|list %}{% set b = [a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a] %}",
                              Value(Map{}));
  ASSERT_FALSE(heavy.has_value());
  EXPECT_EQ(heavy.error().to_string(), "limit exceeded: a value of more than 1048576 bytes (in <string>:1)");
}

TEST(TemplateEngine, ErrorTextsNameKindTemplateAndLine) {
  auto env = lenient();
  auto out = env.render_str("line1\n{{ missing.x }}", Value(Map{}));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().to_string(), "undefined value: cannot read attribute `x` of undefined `missing` (in <string>:2)");
  auto syntax = env.compile("{% if x %}");
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error().to_string(), "syntax error: unexpected end of input, expected `elif` or `else` or `endif` (in <string>:1)");
}

TEST(TemplateEngine, CompiledTemplatesRenderConcurrently) {
  auto env = lenient();
  auto tpl = env.compile("{% for x in l %}{{ x * 2 }}{% endfor %}");
  ASSERT_TRUE(tpl);
  auto ctx = Value::from_json(nlohmann::json::parse(R"({"l": [1, 2, 3]})"));
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) good += env.render(*tpl, ctx).value_or("") == "246";
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 800);
}

}  // namespace
}  // namespace template_engine
