#include "render.hpp"

#include <fmt/format.h>

namespace template_engine {

std::string Error::to_string() const {
  std::string_view kind_text;
  switch (kind) {
    case ErrorKind::syntax: kind_text = "syntax error"; break;
    case ErrorKind::undefined: kind_text = "undefined value"; break;
    case ErrorKind::invalid_operation: kind_text = "invalid operation"; break;
    case ErrorKind::unknown_filter: kind_text = "unknown filter"; break;
    case ErrorKind::unknown_test: kind_text = "unknown test"; break;
    case ErrorKind::unknown_function: kind_text = "unknown function"; break;
    case ErrorKind::unknown_method: kind_text = "unknown method"; break;
    case ErrorKind::template_not_found: kind_text = "template not found"; break;
    case ErrorKind::too_many_arguments: kind_text = "too many arguments"; break;
    case ErrorKind::missing_argument: kind_text = "missing argument"; break;
    case ErrorKind::limit: kind_text = "limit exceeded"; break;
  }
  std::string out = fmt::format("{}: {}", kind_text, detail);
  if (!template_name.empty()) {
    out += line ? fmt::format(" (in {}:{})", template_name, line) : fmt::format(" (in {})", template_name);
  }
  return out;
}

const std::string& Template::name() const { return module->name; }

Environment::Environment(Options options) : options_(options) {}
Environment::~Environment() = default;
Environment::Environment(Environment&&) noexcept = default;
Environment& Environment::operator=(Environment&&) noexcept = default;

std::expected<void, Error> Environment::add_template(std::string name, std::string_view source) {
  auto tpl = compile(source, name);
  if (!tpl) return std::unexpected(tpl.error());
  templates_.insert_or_assign(std::move(name), std::move(*tpl));
  return {};
}

void Environment::add_filter(std::string name, Filter filter) { filters_.insert_or_assign(std::move(name), std::move(filter)); }
void Environment::add_test(std::string name, Test test) { tests_.insert_or_assign(std::move(name), std::move(test)); }

std::expected<Template, Error> Environment::compile(std::string_view source, std::string name) const {
  auto module = ast::parse(source, std::move(name), options_.limits);
  if (!module) return std::unexpected(module.error());
  Template tpl;
  tpl.module = std::move(*module);
  return tpl;
}

std::expected<std::string, Error> Environment::render(const Template& tpl, const Value& context) const {
  Renderer renderer(*this, tpl.module);
  return renderer.render(context);
}

std::expected<std::string, Error> Environment::render_str(std::string_view source, const Value& context) const {
  auto tpl = compile(source);
  if (!tpl) return std::unexpected(tpl.error());
  return render(*tpl, context);
}

const Template* Environment::find_template(std::string_view name) const {
  auto it = templates_.find(name);
  return it == templates_.end() ? nullptr : &it->second;
}
const Filter* Environment::find_filter(std::string_view name) const {
  auto it = filters_.find(name);
  return it == filters_.end() ? nullptr : &it->second;
}
const Test* Environment::find_test(std::string_view name) const {
  auto it = tests_.find(name);
  return it == tests_.end() ? nullptr : &it->second;
}

}  // namespace template_engine
