// Renders requests for the differential test against Jinja2. One JSON request per input line:
//   {"mode": "custom" | "strict", "source": "...", "ctx": {...}}  ->  {"ok": true, "text": "...", "undeclared": [...]}
//                                                                 or {"ok": false, "error": "..."}
//   {"op": "sources"}  ->  {"main": "<enhance system template>", "format": "<default format>"}
// "custom" renders in the custom-template environment; "strict" in a fresh strict environment without
// methods or named templates, as the enhance system prompt does.
#include "template-app-legacy/custom.hpp"

#include <template-app/prompts.hpp>

#include <iostream>
#include <string>

int main() {
  using nlohmann::json;
  std::string line;
  while (std::getline(std::cin, line)) {
    json request = json::parse(line);
    json reply;
    if (request.value("op", "") == "sources") {
      reply = {{"main", std::string(template_app::kEnhanceSystemTemplate)},
               {"format", std::string(template_app::kDefaultFormatRequirements)}};
    } else {
      const bool strict = request.value("mode", "custom") == "strict";
      template_engine::Environment strict_env({.undefined = template_engine::UndefinedMode::strict});
      const auto& env = strict ? strict_env : template_app_legacy::custom_environment();
      const std::string source = request.at("source").get<std::string>();
      auto tpl = env.compile(source);
      if (!tpl) {
        reply = {{"ok", false}, {"error", tpl.error().to_string()}};
      } else {
        auto out = env.render(*tpl, template_engine::Value::from_json(request.value("ctx", json::object())));
        auto undeclared = tpl->undeclared_variables();
        if (out) {
          reply = {{"ok", true}, {"text", *out}, {"undeclared", json(undeclared)}};
        } else {
          reply = {{"ok", false}, {"error", out.error().to_string()}, {"undeclared", json(undeclared)}};
        }
      }
    }
    std::cout << reply.dump(-1, ' ', false, json::error_handler_t::replace) << "\n" << std::flush;
  }
  return 0;
}
