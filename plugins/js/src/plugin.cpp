#include "js-plugin/plugin.hpp"

#include "js-plugin/evaluate.hpp"

#include <async/task.hpp>
#include <host/call.hpp>

namespace js_plugin {

namespace {

using Answer = std::expected<std::string, std::string>;

async::Task<Answer> eval(std::string code) {
  // The handle is named: g++ 12 destroys temporaries of a co_await expression twice.
  auto evaluation = async::spawn_blocking([code = std::move(code)] { return evaluate_script(code); });
  auto outcome = co_await evaluation.join();
  if (!outcome) co_return std::unexpected(JsError{outcome.error().to_string()}.to_string());
  if (!*outcome) co_return std::unexpected(outcome->error().to_string());
  co_return std::move(**outcome);
}

}  // namespace

host::Plugin init_js_plugin() {
  host::Plugin plugin;
  plugin.name = "js";
  plugin.commands.add(
      "eval", {"code"},
      [](const host::Call&, std::string code) -> host::Task<Answer> { co_return co_await eval(std::move(code)); },
      "Evaluates a script in an engine of its own and answers its completion value as text.");
  return plugin;
}

}  // namespace js_plugin
