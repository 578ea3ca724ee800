#pragma once
// The tree-walking renderer of one render call.
#include "ast.hpp"

#include <memory>
#include <string>
#include <vector>

namespace template_engine {

struct Scope {
  Scope* parent = nullptr;
  std::shared_ptr<Scope> keep_parent;  // a macro's closure keeps its module's scope alive
  const Map* context = nullptr;        // the render's variables, below everything set in a template
  std::vector<std::pair<std::string, Value>> vars;

  const Value* find(std::string_view name) const;
  void set(std::string name, Value value);
};

class Renderer {
 public:
  Renderer(const Environment& env, std::shared_ptr<const ast::Module> root);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  std::expected<std::string, Error> render(const Value& context);

  // For callables and filters.
  const Environment& env() const { return env_; }
  const Options& options() const { return env_.options(); }
  Error error(ErrorKind kind, std::string detail) const;
  std::expected<void, Error> check_text_size(const std::string& text) const;
  std::expected<void, Error> step();
  // The value bounds (Limits::max_value_bytes, and values nested no deeper than max_nesting).
  // `charge` counts bytes the render has built; `check_room` refuses an allocation of `bytes` that the
  // budget could not take, before it is made; `account` checks a value an expression has just built
  // and charges what is new in it.
  std::expected<void, Error> charge(std::size_t bytes) const;
  std::expected<void, Error> check_room(std::size_t bytes) const;
  std::expected<void, Error> account(const Value& v) const;
  bool strict() const { return options().undefined == UndefinedMode::strict; }
  std::expected<void, Error> check_defined(const Value& v) const;
  std::expected<bool, Error> truthy(const Value& v) const;
  // Text form for printing and concatenation; undefined is an error under strict undefined.
  std::expected<void, Error> append_text(const Value& v, std::string& out) const;
  // The same for conversions inside expressions (Value::append_str).
  std::expected<void, Error> append_str(const Value& v, std::string& out) const;
  // The items a for loop visits: list items, map keys, text code points.
  std::expected<std::shared_ptr<const ListBox>, Error> iterate(const Value& v) const;

  std::expected<Value, Error> call_macro(const struct MacroValue& macro, const Args& args);
  std::expected<Value, Error> call_value(const Value& callee, const Args& args, std::string_view what);

 private:
  friend struct MacroValue;
  using Body = ast::Body;

  std::expected<void, Error> exec_body(const Body& body);
  std::expected<void, Error> exec(const ast::Stmt& stmt);
  std::expected<void, Error> exec_stmt(const ast::Stmt& stmt);
  std::expected<void, Error> exec_module(const std::shared_ptr<const ast::Module>& module, std::shared_ptr<Scope> root);
  // Runs an included or imported module under its own root scope and block chain.
  std::expected<void, Error> exec_nested(const std::shared_ptr<const ast::Module>& module, std::shared_ptr<Scope> root);
  std::expected<void, Error> exec_if(const ast::Stmt& stmt);
  std::expected<void, Error> exec_for(const ast::Stmt& stmt);
  std::expected<void, Error> exec_set(const ast::Stmt& stmt);
  std::expected<void, Error> exec_include(const ast::Stmt& stmt);
  std::expected<Value, Error> import_module(const ast::Stmt& stmt);
  std::expected<void, Error> exec_block(const ast::Stmt& stmt);
  std::expected<void, Error> emit(std::string_view text);
  std::expected<const Template*, Error> lookup_template(const Value& name, bool ignore_missing);
  std::expected<void, Error> enter(std::string_view what);
  void leave() { --depth_; }
  // One more expression or statement being worked on (Limits::max_render_depth); `ascend` ends it.
  std::expected<void, Error> descend();
  void ascend() { --render_depth_; }

  std::expected<Value, Error> eval(const ast::Expr& e);
  std::expected<Value, Error> eval_node(const ast::Expr& e);
  // Not inlined: they hold the bigger frames, which then stay off the stack while operands nest.
  std::expected<Value, Error> eval_operator(const ast::Expr& e);
  [[gnu::noinline]] std::expected<Value, Error> eval_unary(const ast::Expr& e);
  [[gnu::noinline]] std::expected<Value, Error> eval_not(const ast::Expr& e);
  [[gnu::noinline]] std::expected<Value, Error> eval_logic(const ast::Expr& e);
  [[gnu::noinline]] std::expected<Value, Error> eval_concat(const ast::Expr& e);
  [[gnu::noinline]] std::expected<Value, Error> eval_cond(const ast::Expr& e);
  [[gnu::noinline]] std::expected<Value, Error> eval_list(const ast::Expr& e);
  [[gnu::noinline]] std::expected<Value, Error> eval_dict(const ast::Expr& e);
  [[gnu::noinline]] std::expected<Value, Error> binary_op(const std::string& op, Value a, Value b);
  [[gnu::noinline]] std::expected<Value, Error> apply_filter(const std::string& name, const Value& v, const Args& args);
  std::expected<Value, Error> eval_attr(const ast::Expr& e);
  std::expected<Value, Error> eval_item(const ast::Expr& e);
  std::expected<Value, Error> eval_slice(const ast::Expr& e);
  std::expected<Value, Error> eval_call(const ast::Expr& e);
  std::expected<Value, Error> call(const ast::Expr& e, const Args& args, Value& held);
  std::expected<Value, Error> eval_filter(const ast::Expr& e);
  std::expected<Value, Error> eval_test(const ast::Expr& e);
  std::expected<Value, Error> eval_binary(const ast::Expr& e);
  std::expected<Value, Error> eval_compare(const ast::Expr& e);
  std::expected<Args, Error> eval_args(const ast::Expr& e, std::size_t first);
  Value lookup(std::string_view name) const;

  const Environment& env_;
  std::shared_ptr<const ast::Module> root_;
  std::string* out_ = nullptr;
  Scope* scope_ = nullptr;
  std::shared_ptr<Scope> module_scope_;            // the top-level scope of the module being executed
  std::shared_ptr<const ast::Module> module_;      // the module being executed
  std::vector<std::shared_ptr<const ast::Module>> block_chain_;  // most derived first
  std::vector<std::string> include_stack_;
  std::vector<std::shared_ptr<Scope>> roots_;  // every module scope of this render
  std::size_t depth_ = 0;
  std::size_t render_depth_ = 0;
  std::uint64_t steps_ = 0;
  mutable std::size_t built_bytes_ = 0;
  std::size_t line_ = 0;
  bool suppress_output_ = false;
  std::string pending_parent_;
  bool has_parent_ = false;
};

struct MacroValue : Callable {
  std::shared_ptr<const ast::Module> module;
  const ast::Stmt* def = nullptr;
  std::shared_ptr<Scope> closure;
  std::expected<Value, Error> call(Renderer& renderer, const Args& args) const override {
    return renderer.call_macro(*this, args);
  }
  std::string_view name() const override { return def->text; }
};

// Built-ins (filters.cpp, methods.cpp).
std::expected<Value, Error> apply_builtin_filter(Renderer& r, std::string_view name, const Value& v, const Args& args,
                                                 bool& found);
std::expected<bool, Error> apply_builtin_test(Renderer& r, std::string_view name, const Value& v, const Args& args,
                                              bool& found);
std::expected<Value, Error> call_method(Renderer& r, const Value& obj, std::string_view name, const Args& args);
std::expected<Value, Error> call_global(Renderer& r, std::string_view name, const Args& args, bool& found);
bool is_global_function(std::string_view name);

// Shared value operations.
std::expected<int, Error> compare_values(const Renderer& r, const Value& a, const Value& b);  // -1, 0, 1
std::expected<bool, Error> contains(const Renderer& r, const Value& container, const Value& item);
std::size_t utf8_length(std::string_view s);
std::vector<std::string_view> utf8_chars(std::string_view s);
// The bytes of the character at `pos` as utf8_chars splits them, and the count of its characters.
std::size_t utf8_char_size(std::string_view s, std::size_t pos);
std::size_t utf8_char_count(std::string_view s);
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool is_py_space(std::string_view s, std::size_t pos, std::size_t& len);
std::string py_strip(std::string_view s, const Value* chars, bool left, bool right);
const Value* find_kwarg(const Args& args, std::string_view name);
// The argument at `index`, or the keyword argument `name`, or nullptr.
const Value* arg_at(const Args& args, std::size_t index, std::string_view name);

}  // namespace template_engine
