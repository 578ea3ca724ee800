// libFuzzer entry: arbitrary text compiled and rendered by the engine. The first byte picks the settings
// (strict or lenient undefined values, Python methods on or off); the rest is the template, rendered
// with a context of texts, numbers, lists and maps and beside a few named templates that include,
// import and extend each other. Besides crashes, leaks and undefined behaviour it checks that a render
// ends with a text within the output bound or with an error, and that the names a compiled template
// reads can be listed. The bounds are smaller than the defaults so that each input stays quick.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "template-engine/engine.hpp"

namespace {

using template_engine::Environment;
using template_engine::Options;
using template_engine::UndefinedMode;
using template_engine::Value;

Environment make_environment(UndefinedMode undefined, bool methods) {
  Options options{.undefined = undefined, .python_methods = methods};
  options.limits.max_steps = 20'000;
  options.limits.max_range = 2'000;
  options.limits.max_output_bytes = 256 << 10;
  options.limits.max_value_bytes = 4 << 20;
  Environment env(options);
  const std::pair<const char*, const char*> named[] = {
      {"base", "<{% block head %}H{% endblock %}|{% block body %}{{ x }}{% endblock %}>"},
      {"child", "{% extends 'base' %}{% block body %}[{{ items|join(',') }}]{% endblock %}"},
      {"macros", "{% macro m(a, b=2) %}{{ a }}-{{ b }}{% endmacro %}{% set exported = 1 %}"},
      {"loop", "{% include 'loop' %}"},
      {"uses", "{% from 'macros' import m %}{{ m(x) }}{% include 'child' ignore missing %}"},
  };
  for (const auto& [name, source] : named) {
    if (!env.add_template(name, source)) std::abort();
  }
  env.add_filter("shout", [](const Value& v, const template_engine::Args&) -> std::expected<Value, template_engine::Error> {
    return Value(v.to_str() + "!");
  });
  return env;
}

const Value& context() {
  static const Value ctx = Value::from_json(nlohmann::json::parse(R"({
    "x": "text", "n": 7, "f": 2.5, "t": true, "nothing": null, "empty": "", "u": "žluťoučký kůň",
    "items": [1, "two", 3.0, null, [4, 5], {"k": "v"}],
    "words": [{"text": "Hello", "speaker": "A", "start_ms": 0}, {"text": "there", "speaker": "B", "start_ms": 1200}],
    "m": {"a": 1, "b": [1, 2, {"c": "d"}], "nested": {"deeper": {"deepest": "yes"}}}
  })"));
  return ctx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const Environment envs[4] = {
      make_environment(UndefinedMode::lenient, true), make_environment(UndefinedMode::lenient, false),
      make_environment(UndefinedMode::strict, true), make_environment(UndefinedMode::strict, false)};
  const Environment& env = envs[data[0] % 4];
  const std::string_view source(reinterpret_cast<const char*>(data + 1), size - 1);
  auto compiled = env.compile(source);
  if (!compiled) {
    if (compiled.error().to_string().empty()) std::abort();
    return 0;
  }
  (void)compiled->undeclared_variables();
  auto text = env.render(*compiled, context());
  if (text && text->size() > env.options().limits.max_output_bytes) std::abort();
  return 0;
}
