#pragma once
// A Jinja-style template engine. An Environment holds settings, named templates (the only templates
// that include, import and extends can reach: nothing is read from disk), and the filters and tests the
// program adds. Templates compile to a tree that renders any number of times, from any thread.
//
//   template_engine::Environment env({.undefined = Undefined::lenient, .python_methods = true});
//   env.add_template("greet", "Hello {{ name }}");
//   auto tpl = env.compile("{% include \"greet\" %}!");
//   auto text = env.render(*tpl, Value::from_json(ctx));    // std::expected<std::string, Error>
//
// Every render is bounded (Limits): a template that loops, recurses or grows without end fails with an
// error instead of exhausting the process.
#include "template-engine/value.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace template_engine {

enum class ErrorKind {
  syntax,             // the template text does not parse
  undefined,          // an undefined value used where that is not allowed
  invalid_operation,  // an operation that does not apply to its values, or a failing filter
  unknown_filter,
  unknown_test,
  unknown_function,
  unknown_method,
  template_not_found,
  too_many_arguments,
  missing_argument,
  limit,  // one of the render bounds
};

struct Error {
  ErrorKind kind = ErrorKind::invalid_operation;
  std::string detail;
  std::string template_name;  // "<string>" for a template compiled from text
  std::size_t line = 0;       // 0: not known

  // "<kind>: <detail> (in <template>:<line>)"
  std::string to_string() const;
};

enum class UndefinedMode {
  lenient,  // prints as "", false, iterates as empty; attributes of it are errors
  strict,   // every use but `is defined` / `default` is an error
};

struct Limits {
  std::size_t max_source_bytes = 1 << 20;
  std::size_t max_nesting = 256;       // blocks and expressions inside each other
  std::size_t max_call_depth = 64;     // macro calls, includes, imports and extends inside each other
  // expressions and statements being worked on inside each other at once, across macro calls and
  // includes: what bounds the renderer's use of its thread's stack
  std::size_t max_render_depth = 512;
  std::int64_t max_range = 100'000;    // elements of one range()
  std::uint64_t max_steps = 10'000'000;  // loop iterations, macro calls and output pieces of one render
  std::size_t max_output_bytes = 16 << 20;  // the output, and any one text built during a render
  // The texts, lists and maps a render builds, each counting its own bytes (a list or map counts what it
  // holds: Value::weight), in all; and any one value, written out in full.
  std::size_t max_value_bytes = 32 << 20;
};

struct Options {
  UndefinedMode undefined = UndefinedMode::lenient;
  bool python_methods = false;  // str.upper(), dict.items(), ... on values
  Limits limits{};
};

// Arguments of a call: positional, then keyword.
struct Args {
  std::vector<Value> positional;
  std::vector<std::pair<std::string, Value>> keyword;
};

class Renderer;

// A filter gets the filtered value and its arguments; a test the tested value and its arguments.
using Filter = std::function<std::expected<Value, Error>(const Value&, const Args&)>;
using Test = std::function<std::expected<bool, Error>(const Value&, const Args&)>;

// A callable value: macros, built-in functions and bound methods.
struct Callable {
  virtual ~Callable() = default;
  virtual std::expected<Value, Error> call(Renderer& renderer, const Args& args) const = 0;
  virtual std::string_view name() const = 0;
};

namespace ast {
struct Module;
}

class Template {
 public:
  const std::string& name() const;
  // The names the template reads that it does not set itself (attribute and item reads count by
  // their first name); the engine's global functions are left out.
  std::set<std::string> undeclared_variables() const;

  std::shared_ptr<const ast::Module> module;
};

class Environment {
 public:
  explicit Environment(Options options = {});
  ~Environment();
  Environment(Environment&&) noexcept;
  Environment& operator=(Environment&&) noexcept;

  const Options& options() const { return options_; }

  // Compiles `source` and keeps it under `name` for include, import and extends.
  std::expected<void, Error> add_template(std::string name, std::string_view source);
  void add_filter(std::string name, Filter filter);
  void add_test(std::string name, Test test);

  std::expected<Template, Error> compile(std::string_view source, std::string name = "<string>") const;
  std::expected<std::string, Error> render(const Template& tpl, const Value& context) const;
  // compile and render in one.
  std::expected<std::string, Error> render_str(std::string_view source, const Value& context) const;

  const Template* find_template(std::string_view name) const;
  const Filter* find_filter(std::string_view name) const;
  const Test* find_test(std::string_view name) const;

 private:
  Options options_;
  std::map<std::string, Template, std::less<>> templates_;
  std::map<std::string, Filter, std::less<>> filters_;
  std::map<std::string, Test, std::less<>> tests_;
};

// Helpers for filters and tests that the program adds.
std::expected<void, Error> expect_args(const Args& args, std::size_t max_positional, std::string_view what);

}  // namespace template_engine
