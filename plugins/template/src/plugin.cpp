#include "template-plugin/plugin.hpp"

#include <async/task.hpp>
#include <base/log.hpp>
#include <gbnf/grammar.hpp>
#include <host/call.hpp>
#include <template-app-legacy/custom.hpp>
#include <template-app/describe.hpp>
#include <template-app/text.hpp>

#include <map>

// `ctx`: a JSON object of any values (described as every map of JSON values is, by the host).
using CustomContext = std::map<std::string, nlohmann::json>;

namespace template_plugin {

host::Plugin init_template_plugin() {
  host::Plugin plugin;
  plugin.name = "template";
  plugin.commands
      .add("render", {"tpl"},
           [](const host::Call&, template_app::Template tpl) -> host::Task<std::expected<std::string, std::string>> {
             auto text = template_app::render_template(tpl);
             if (!text) co_return std::unexpected(text.error().to_string());
             co_return std::move(*text);
           },
           "The text of a built-in prompt for its input record.")
      .add("render_custom", {"template_content", "ctx"},
           [](const host::Call&, std::string template_content,
              CustomContext ctx) -> host::Task<std::expected<std::string, std::string>> {
             auto job = [content = std::move(template_content), ctx = std::move(ctx)]() -> std::expected<std::string, std::string> {
               base::log::info("template", "render_custom", {{"bytes", static_cast<std::uint64_t>(content.size())}});
               nlohmann::json vars = nlohmann::json::object();
               for (auto& [k, v] : ctx) vars[k] = std::move(v);
               auto text = template_app_legacy::render_custom(content, vars);
               if (!text) return std::unexpected(text.error().to_string());
               return std::string(template_app::trim_white_space(*text));
             };
             co_return co_await async::run_blocking(std::move(job));
           },
           "A template the user wrote, rendered with `ctx` as its variables, without leading and trailing white space.")
      .add("get_template_source", {"template"},
           [](const host::Call&, template_app::EditableTemplate which) -> host::Task<std::string> {
             co_return std::string(template_app::template_source(which));
           },
           "The built-in source of a prompt the user may edit.")
      .type<gbnf::Grammar>();
  return plugin;
}

}  // namespace template_plugin
