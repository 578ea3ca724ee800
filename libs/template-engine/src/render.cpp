#include "render.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace template_engine {

using ast::Expr;
using ast::Stmt;

const Value* Scope::find(std::string_view name) const {
  for (const Scope* s = this; s; s = s->parent) {
    for (auto it = s->vars.rbegin(); it != s->vars.rend(); ++it) {
      if (it->first == name) return &it->second;
    }
    if (s->context) {
      if (const Value* v = s->context->find(name)) return v;
    }
  }
  return nullptr;
}

void Scope::set(std::string name, Value value) {
  for (auto& [k, v] : vars) {
    if (k == name) {
      v = std::move(value);
      return;
    }
  }
  vars.emplace_back(std::move(name), std::move(value));
}

Renderer::Renderer(const Environment& env, std::shared_ptr<const ast::Module> root) : env_(env), root_(std::move(root)) {}

Renderer::~Renderer() {
  // Macros hold their module's scope, which holds the macros: clearing the scopes frees both.
  for (auto& root : roots_) {
    root->vars.clear();
    root->keep_parent.reset();
  }
}

Error Renderer::error(ErrorKind kind, std::string detail) const {
  return Error{kind, std::move(detail), module_ ? module_->name : root_->name, line_};
}

std::expected<void, Error> Renderer::check_text_size(const std::string& text) const {
  if (text.size() > options().limits.max_output_bytes) {
    return std::unexpected(
        error(ErrorKind::limit, fmt::format("text longer than {} bytes", options().limits.max_output_bytes)));
  }
  return {};
}

std::expected<void, Error> Renderer::step() {
  if (++steps_ > options().limits.max_steps) {
    return std::unexpected(error(ErrorKind::limit, fmt::format("more than {} render steps", options().limits.max_steps)));
  }
  return {};
}

namespace {
// The bytes a freshly built value allocated: a text's bytes, a list's or map's slots, the texts in them and
// the lists and maps inside that were built with it (held nowhere else). Shared parts cost nothing new.
std::size_t own_bytes(const Value& v) {
  if (v.is_string()) return v.as_string().size();
  std::size_t n = 0;
  if (v.is_list()) {
    if (std::get<std::shared_ptr<const ListBox>>(v.storage()).use_count() > 1) return 0;
    for (const auto& item : v.as_list()) n += sizeof(Value) + own_bytes(item);
  } else if (v.is_map()) {
    if (std::get<std::shared_ptr<const Map>>(v.storage()).use_count() > 1) return 0;
    for (const auto& [k, item] : v.as_map().entries()) n += sizeof(std::pair<std::string, Value>) + k.size() + own_bytes(item);
  }
  return n;
}
}  // namespace

std::expected<void, Error> Renderer::check_room(std::size_t bytes) const {
  const std::size_t limit = options().limits.max_value_bytes;
  if (bytes > limit || built_bytes_ > limit - bytes) {
    return std::unexpected(error(ErrorKind::limit, fmt::format("values of more than {} bytes built", limit)));
  }
  return {};
}

std::expected<void, Error> Renderer::charge(std::size_t bytes) const {
  if (auto ok = check_room(bytes); !ok) return ok;
  built_bytes_ += bytes;
  return {};
}

std::expected<void, Error> Renderer::account(const Value& v) const {
  if (v.depth() > options().limits.max_nesting) {
    return std::unexpected(
        error(ErrorKind::limit, fmt::format("values nested deeper than {} levels", options().limits.max_nesting)));
  }
  if (v.weight() > options().limits.max_value_bytes) {
    return std::unexpected(
        error(ErrorKind::limit, fmt::format("a value of more than {} bytes", options().limits.max_value_bytes)));
  }
  return charge(own_bytes(v));
}

std::expected<void, Error> Renderer::check_defined(const Value& v) const {
  if (v.is_undefined() && strict()) {
    return std::unexpected(error(ErrorKind::undefined, v.as_undefined().name.empty()
                                                           ? "undefined value"
                                                           : fmt::format("`{}` is undefined", v.as_undefined().name)));
  }
  return {};
}

std::expected<bool, Error> Renderer::truthy(const Value& v) const {
  if (auto ok = check_defined(v); !ok) return std::unexpected(ok.error());
  return v.truthy();
}

std::expected<void, Error> Renderer::append_text(const Value& v, std::string& out) const {
  if (auto ok = check_defined(v); !ok) return ok;
  v.append_text(out);
  return {};
}

std::expected<void, Error> Renderer::append_str(const Value& v, std::string& out) const {
  if (auto ok = check_defined(v); !ok) return ok;
  v.append_str(out);
  return {};
}

std::expected<std::shared_ptr<const ListBox>, Error> Renderer::iterate(const Value& v) const {
  if (v.is_list()) return std::get<std::shared_ptr<const ListBox>>(v.storage());
  if (v.is_undefined()) {
    if (auto ok = check_defined(v); !ok) return std::unexpected(ok.error());
    return std::make_shared<const ListBox>(List{});
  }
  if (v.is_map()) {
    if (auto ok = charge(v.as_map().size() * sizeof(Value)); !ok) return std::unexpected(ok.error());
    List keys;
    keys.reserve(v.as_map().size());
    for (const auto& [k, _] : v.as_map().entries()) keys.emplace_back(k);
    return std::make_shared<const ListBox>(std::move(keys));
  }
  if (v.is_string()) {
    // a slot and a view per character at most
    if (auto ok = charge(v.as_string().size() * (sizeof(Value) + sizeof(std::string_view))); !ok) {
      return std::unexpected(ok.error());
    }
    List chars;
    for (auto c : utf8_chars(v.as_string())) chars.emplace_back(c);
    return std::make_shared<const ListBox>(std::move(chars));
  }
  return std::unexpected(error(ErrorKind::invalid_operation, fmt::format("{} is not iterable", v.kind_name())));
}

std::expected<std::string, Error> Renderer::render(const Value& context) {
  std::string out;
  out_ = &out;
  auto root = std::make_shared<Scope>();
  roots_.push_back(root);
  Value ctx = context.is_map() ? context : Value(Map{});
  root->context = &ctx.as_map();
  include_stack_.push_back(root_->name);
  if (auto ok = exec_module(root_, root); !ok) return std::unexpected(ok.error());
  return out;
}

std::expected<void, Error> Renderer::exec_module(const std::shared_ptr<const ast::Module>& module,
                                                 std::shared_ptr<Scope> root) {
  auto saved_module = module_;
  auto saved_scope = module_scope_;
  Scope* saved_current = scope_;
  bool saved_suppress = suppress_output_;
  bool saved_has_parent = has_parent_;
  module_ = module;
  module_scope_ = root;
  scope_ = root.get();
  suppress_output_ = false;
  has_parent_ = false;
  if (block_chain_.empty() || block_chain_.back() != module) block_chain_.push_back(module);
  auto result = exec_body(module->body);
  std::string parent = pending_parent_;
  bool extends = has_parent_;
  if (result && extends) {
    // The parent renders with the child's blocks in front of its own.
    auto found = lookup_template(Value(parent), false);
    if (!found) {
      result = std::unexpected(found.error());
    } else if (auto entered = enter("extends"); !entered) {
      result = entered;
    } else {
      suppress_output_ = saved_suppress;
      auto parent_module = (*found)->module;
      result = exec_module(parent_module, root);
      leave();
    }
  }
  module_ = saved_module;
  module_scope_ = saved_scope;
  scope_ = saved_current;
  suppress_output_ = saved_suppress;
  has_parent_ = saved_has_parent;
  return result;
}

std::expected<void, Error> Renderer::emit(std::string_view text) {
  if (suppress_output_) return {};
  out_->append(text);
  if (out_->size() > options().limits.max_output_bytes) return check_text_size(*out_);
  return {};
}

std::expected<void, Error> Renderer::enter(std::string_view what) {
  if (++depth_ > options().limits.max_call_depth) {
    --depth_;
    return std::unexpected(error(ErrorKind::limit,
                                 fmt::format("{} nested deeper than {} levels", what, options().limits.max_call_depth)));
  }
  return {};
}

std::expected<void, Error> Renderer::descend() {
  if (++render_depth_ > options().limits.max_render_depth) {
    --render_depth_;
    return std::unexpected(error(ErrorKind::limit, fmt::format("expressions and blocks nested deeper than {} levels",
                                                               options().limits.max_render_depth)));
  }
  return {};
}

std::expected<void, Error> Renderer::exec_body(const Body& body) {
  for (const auto& stmt : body) {
    if (auto ok = exec(*stmt); !ok) return ok;
  }
  return {};
}

std::expected<void, Error> Renderer::exec(const Stmt& stmt) {
  if (auto ok = descend(); !ok) return ok;
  auto result = exec_stmt(stmt);
  ascend();
  return result;
}

std::expected<void, Error> Renderer::exec_stmt(const Stmt& stmt) {
  line_ = stmt.line;
  switch (stmt.kind) {
    case Stmt::Kind::data:
      if (auto ok = step(); !ok) return ok;
      return emit(stmt.text);
    case Stmt::Kind::output: {
      if (auto ok = step(); !ok) return ok;
      auto v = eval(*stmt.expr);
      if (!v) return std::unexpected(v.error());
      if (suppress_output_) return {};
      if (auto ok = append_text(*v, *out_); !ok) return ok;
      return check_text_size(*out_);
    }
    case Stmt::Kind::if_: return exec_if(stmt);
    case Stmt::Kind::for_: return exec_for(stmt);
    case Stmt::Kind::set: return exec_set(stmt);
    case Stmt::Kind::set_block: {
      std::string captured;
      std::string* saved = out_;
      out_ = &captured;
      bool saved_suppress = suppress_output_;
      suppress_output_ = false;
      auto ok = exec_body(stmt.body);
      out_ = saved;
      suppress_output_ = saved_suppress;
      if (!ok) return ok;
      scope_->set(stmt.text, Value(std::move(captured)));
      return {};
    }
    case Stmt::Kind::macro: {
      auto macro = std::make_shared<MacroValue>();
      macro->module = module_;
      macro->def = &stmt;
      macro->closure = module_scope_;
      scope_->set(stmt.text, Value(std::shared_ptr<const Callable>(std::move(macro))));
      return {};
    }
    case Stmt::Kind::import: {
      auto exports = import_module(stmt);
      if (!exports) return std::unexpected(exports.error());
      scope_->set(stmt.text, std::move(*exports));
      return {};
    }
    case Stmt::Kind::from_import: {
      auto exports = import_module(stmt);
      if (!exports) return std::unexpected(exports.error());
      for (const auto& [name, alias] : stmt.names) {
        const Value* v = exports->as_map().find(name);
        scope_->set(alias, v ? *v : Value(Undefined{name}));
      }
      return {};
    }
    case Stmt::Kind::include: return exec_include(stmt);
    case Stmt::Kind::extends: {
      if (has_parent_) return std::unexpected(error(ErrorKind::invalid_operation, "tried to extend a second time"));
      auto name = eval(*stmt.expr);
      if (!name) return std::unexpected(name.error());
      if (!name->is_string()) return std::unexpected(error(ErrorKind::invalid_operation, "template name must be a string"));
      pending_parent_ = name->as_string();
      has_parent_ = true;
      suppress_output_ = true;
      return {};
    }
    case Stmt::Kind::block: return exec_block(stmt);
    case Stmt::Kind::with: {
      Scope inner;
      inner.parent = scope_;
      for (const auto& p : stmt.params) {
        auto v = eval(*p.default_value);
        if (!v) return std::unexpected(v.error());
        inner.set(p.name, std::move(*v));
      }
      Scope* saved = scope_;
      scope_ = &inner;
      auto ok = exec_body(stmt.body);
      scope_ = saved;
      return ok;
    }
  }
  return {};
}

std::expected<void, Error> Renderer::exec_if(const Stmt& stmt) {
  for (const auto& [cond, body] : stmt.branches) {
    auto v = eval(*cond);
    if (!v) return std::unexpected(v.error());
    auto t = truthy(*v);
    if (!t) return std::unexpected(t.error());
    if (*t) return exec_body(body);
  }
  return exec_body(stmt.else_body);
}

namespace {
struct CycleFn : Callable {
  std::int64_t index;
  std::expected<Value, Error> call(Renderer& r, const Args& args) const override {
    if (args.positional.empty()) return std::unexpected(r.error(ErrorKind::missing_argument, "no items for cycling given"));
    return args.positional[static_cast<std::size_t>(index) % args.positional.size()];
  }
  std::string_view name() const override { return "cycle"; }
};
}  // namespace

std::expected<void, Error> Renderer::exec_for(const Stmt& stmt) {
  auto iterable = eval(*stmt.expr);
  if (!iterable) return std::unexpected(iterable.error());
  auto items = iterate(*iterable);
  if (!items) return std::unexpected(items.error());
  Scope inner;
  inner.parent = scope_;
  Scope* saved = scope_;
  scope_ = &inner;
  auto bind = [&](const Value& item) -> std::expected<void, Error> {
    if (stmt.targets.size() == 1) {
      inner.set(stmt.targets[0], item);
      return {};
    }
    auto parts = iterate(item);
    if (!parts) return std::unexpected(parts.error());
    if ((*parts)->size() != stmt.targets.size()) {
      return std::unexpected(error(ErrorKind::invalid_operation,
                                   fmt::format("cannot unpack {} values into {} names", (*parts)->size(), stmt.targets.size())));
    }
    for (std::size_t i = 0; i < stmt.targets.size(); ++i) inner.set(stmt.targets[i], (**parts)[i]);
    return {};
  };
  // Items that pass the loop's condition are known before the loop starts, so that loop.length and
  // loop.last count only them.
  std::shared_ptr<const ListBox> visited = *items;
  if (stmt.cond) {
    List kept;
    for (const auto& item : **items) {
      if (auto ok = step(); !ok) {
        scope_ = saved;
        return ok;
      }
      if (auto ok = bind(item); !ok) {
        scope_ = saved;
        return ok;
      }
      auto c = eval(*stmt.cond);
      if (!c) {
        scope_ = saved;
        return std::unexpected(c.error());
      }
      auto t = truthy(*c);
      if (!t) {
        scope_ = saved;
        return std::unexpected(t.error());
      }
      if (*t) kept.push_back(item);
    }
    if (auto ok = charge(kept.size() * sizeof(Value)); !ok) {
      scope_ = saved;
      return ok;
    }
    visited = std::make_shared<const ListBox>(std::move(kept));
  }
  const auto n = static_cast<std::int64_t>(visited->size());
  std::expected<void, Error> result;
  for (std::int64_t i = 0; i < n && result; ++i) {
    if (result = step(); !result) break;
    const Value& item = (*visited)[static_cast<std::size_t>(i)];
    if (result = bind(item); !result) break;
    Map loop;
    loop.reserve(12);
    loop.set("index", Value(i + 1));
    loop.set("index0", Value(i));
    loop.set("revindex", Value(n - i));
    loop.set("revindex0", Value(n - i - 1));
    loop.set("first", Value(i == 0));
    loop.set("last", Value(i == n - 1));
    loop.set("length", Value(n));
    loop.set("depth", Value(std::int64_t{1}));
    loop.set("depth0", Value(std::int64_t{0}));
    if (i > 0) loop.set("previtem", (*visited)[static_cast<std::size_t>(i - 1)]);
    if (i + 1 < n) loop.set("nextitem", (*visited)[static_cast<std::size_t>(i + 1)]);
    auto cycle = std::make_shared<CycleFn>();
    cycle->index = i;
    loop.set("cycle", Value(std::shared_ptr<const Callable>(std::move(cycle))));
    inner.set("loop", Value(std::move(loop)));
    result = exec_body(stmt.body);
  }
  scope_ = saved;
  if (!result) return result;
  if (n == 0) return exec_body(stmt.else_body);
  return {};
}

std::expected<void, Error> Renderer::exec_set(const Stmt& stmt) {
  auto v = eval(*stmt.expr);
  if (!v) return std::unexpected(v.error());
  if (stmt.targets.size() == 1) {
    scope_->set(stmt.targets[0], std::move(*v));
    return {};
  }
  auto parts = iterate(*v);
  if (!parts) return std::unexpected(parts.error());
  if ((*parts)->size() != stmt.targets.size()) {
    return std::unexpected(error(ErrorKind::invalid_operation,
                                 fmt::format("cannot unpack {} values into {} names", (*parts)->size(), stmt.targets.size())));
  }
  for (std::size_t i = 0; i < stmt.targets.size(); ++i) scope_->set(stmt.targets[i], (**parts)[i]);
  return {};
}

std::expected<const Template*, Error> Renderer::lookup_template(const Value& name, bool ignore_missing) {
  std::vector<std::string> names;
  if (name.is_string()) {
    names.push_back(name.as_string());
  } else if (name.is_list()) {
    for (const auto& n : name.as_list()) {
      if (n.is_string()) names.push_back(n.as_string());
    }
  } else {
    return std::unexpected(error(ErrorKind::invalid_operation, "template name must be a string"));
  }
  for (const auto& n : names) {
    if (const Template* t = env_.find_template(n)) return t;
  }
  if (ignore_missing) return nullptr;
  return std::unexpected(error(ErrorKind::template_not_found,
                               fmt::format("template `{}` does not exist", names.empty() ? "" : names.front())));
}

std::expected<void, Error> Renderer::exec_include(const Stmt& stmt) {
  auto name = eval(*stmt.expr);
  if (!name) return std::unexpected(name.error());
  auto found = lookup_template(*name, stmt.ignore_missing);
  if (!found) return std::unexpected(found.error());
  if (!*found) return {};
  const auto& module = (*found)->module;
  for (const auto& active : include_stack_) {
    if (active == module->name) {
      return std::unexpected(error(ErrorKind::limit, fmt::format("template `{}` includes itself", module->name)));
    }
  }
  if (auto ok = enter("includes"); !ok) return ok;
  auto root = std::make_shared<Scope>();
  if (stmt.with_context) {
    root->parent = scope_;
  } else {
    root->context = nullptr;
  }
  auto ok = exec_nested(module, root);
  leave();
  return ok;
}

std::expected<void, Error> Renderer::exec_nested(const std::shared_ptr<const ast::Module>& module,
                                                 std::shared_ptr<Scope> root) {
  roots_.push_back(root);
  include_stack_.push_back(module->name);
  auto saved_chain = std::move(block_chain_);
  block_chain_.clear();
  auto ok = exec_module(module, std::move(root));
  block_chain_ = std::move(saved_chain);
  include_stack_.pop_back();
  return ok;
}

std::expected<Value, Error> Renderer::import_module(const Stmt& stmt) {
  auto name = eval(*stmt.expr);
  if (!name) return std::unexpected(name.error());
  auto found = lookup_template(*name, false);
  if (!found) return std::unexpected(found.error());
  const auto& module = (*found)->module;
  for (const auto& active : include_stack_) {
    if (active == module->name) {
      return std::unexpected(error(ErrorKind::limit, fmt::format("template `{}` imports itself", module->name)));
    }
  }
  if (auto ok = enter("imports"); !ok) return std::unexpected(ok.error());
  auto root = std::make_shared<Scope>();
  if (stmt.with_context) {
    // The importer's top-level scope, kept alive for as long as the module's macros are.
    root->parent = module_scope_.get();
    root->keep_parent = module_scope_;
  }
  std::string discarded;
  std::string* saved_out = out_;
  out_ = &discarded;
  auto ok = exec_nested(module, root);
  out_ = saved_out;
  leave();
  if (!ok) return std::unexpected(ok.error());
  Map exports;
  for (const auto& [k, v] : root->vars) {
    if (!k.starts_with("_")) exports.set(k, v);
  }
  return Value(std::move(exports));
}

std::expected<void, Error> Renderer::exec_block(const Stmt& stmt) {
  if (suppress_output_) return {};
  const Stmt* chosen = &stmt;
  for (const auto& m : block_chain_) {
    auto it = m->blocks.find(stmt.text);
    if (it != m->blocks.end()) {
      chosen = it->second;
      break;
    }
  }
  Scope inner;
  inner.parent = module_scope_.get();
  Scope* saved = scope_;
  scope_ = &inner;
  auto ok = exec_body(chosen->body);
  scope_ = saved;
  return ok;
}

std::expected<Value, Error> Renderer::call_macro(const MacroValue& macro, const Args& args) {
  const Stmt& def = *macro.def;
  if (auto ok = step(); !ok) return std::unexpected(ok.error());
  if (args.positional.size() > def.params.size()) {
    return std::unexpected(error(ErrorKind::too_many_arguments,
                                 fmt::format("macro `{}` takes no more than {} arguments", def.text, def.params.size())));
  }
  for (const auto& [k, _] : args.keyword) {
    bool known = false;
    for (const auto& p : def.params) known = known || p.name == k;
    if (!known) {
      return std::unexpected(
          error(ErrorKind::too_many_arguments, fmt::format("macro `{}` has no argument named `{}`", def.text, k)));
    }
  }
  if (auto ok = enter("macro calls"); !ok) return std::unexpected(ok.error());
  Scope inner;
  inner.parent = macro.closure.get();
  Scope* saved_scope = scope_;
  auto saved_module = module_;
  auto saved_module_scope = module_scope_;
  std::string* saved_out = out_;
  bool saved_suppress = suppress_output_;
  std::size_t saved_line = line_;
  scope_ = &inner;
  module_ = macro.module;
  module_scope_ = macro.closure;
  suppress_output_ = false;
  std::string captured;
  out_ = &captured;
  std::expected<void, Error> ok;
  for (std::size_t i = 0; i < def.params.size() && ok; ++i) {
    const auto& p = def.params[i];
    if (i < args.positional.size()) {
      inner.set(p.name, args.positional[i]);
    } else if (const Value* kw = find_kwarg(args, p.name)) {
      inner.set(p.name, *kw);
    } else if (p.default_value) {
      auto v = eval(*p.default_value);
      if (!v) ok = std::unexpected(v.error());
      else inner.set(p.name, std::move(*v));
    } else {
      inner.set(p.name, Value(Undefined{p.name}));
    }
  }
  if (ok) ok = exec_body(def.body);
  scope_ = saved_scope;
  module_ = saved_module;
  module_scope_ = saved_module_scope;
  out_ = saved_out;
  suppress_output_ = saved_suppress;
  line_ = saved_line;
  leave();
  if (!ok) return std::unexpected(ok.error());
  return Value(std::move(captured));
}

std::expected<Value, Error> Renderer::call_value(const Value& callee, const Args& args, std::string_view what) {
  if (callee.is_callable()) return callee.as_callable().call(*this, args);
  if (callee.is_undefined()) {
    return std::unexpected(error(ErrorKind::unknown_function, fmt::format("`{}` is unknown", what)));
  }
  return std::unexpected(error(ErrorKind::invalid_operation, fmt::format("{} is not callable", callee.kind_name())));
}

Value Renderer::lookup(std::string_view name) const {
  if (const Value* v = scope_->find(name)) return *v;
  return Value(Undefined{std::string(name)});
}

std::expected<Args, Error> Renderer::eval_args(const Expr& e, std::size_t first) {
  Args args;
  std::size_t n_kw = e.keywords.size();
  std::size_t n_pos = e.kids.size() - first - n_kw;
  args.positional.reserve(n_pos);
  for (std::size_t i = 0; i < n_pos; ++i) {
    auto v = eval(*e.kids[first + i]);
    if (!v) return std::unexpected(v.error());
    args.positional.push_back(std::move(*v));
  }
  for (std::size_t i = 0; i < n_kw; ++i) {
    auto v = eval(*e.kids[first + n_pos + i]);
    if (!v) return std::unexpected(v.error());
    args.keyword.emplace_back(e.keywords[i], std::move(*v));
  }
  return args;
}

// Values built by an expression are accounted for here; calls and filters account for theirs while their
// inputs are still held, so that a result that is one of them (shared, not new) costs nothing.
std::expected<Value, Error> Renderer::eval(const Expr& e) {
  if (auto ok = descend(); !ok) return std::unexpected(ok.error());
  auto v = eval_node(e);
  ascend();
  if (!v) return v;
  switch (e.kind) {
    case Expr::Kind::list:
    case Expr::Kind::dict:
    case Expr::Kind::concat:
    case Expr::Kind::binary:
    case Expr::Kind::slice:
      if (auto ok = account(*v); !ok) return std::unexpected(ok.error());
      break;
    default:
      break;
  }
  return v;
}

std::expected<Value, Error> Renderer::eval_node(const Expr& e) {
  line_ = e.line;
  switch (e.kind) {
    case Expr::Kind::constant: return e.value;
    case Expr::Kind::name: return lookup(e.name);
    case Expr::Kind::attr: return eval_attr(e);
    case Expr::Kind::item: return eval_item(e);
    case Expr::Kind::slice: return eval_slice(e);
    case Expr::Kind::call: return eval_call(e);
    case Expr::Kind::filter: return eval_filter(e);
    case Expr::Kind::test: return eval_test(e);
    case Expr::Kind::binary: return eval_binary(e);
    case Expr::Kind::compare: return eval_compare(e);
    default: return eval_operator(e);
  }
}

// The other operators and literals, one function each, so that the frames on the way down a nested
// expression stay small (each case's locals would otherwise all sit in one frame).
std::expected<Value, Error> Renderer::eval_operator(const Expr& e) {
  switch (e.kind) {
    case Expr::Kind::neg:
    case Expr::Kind::pos: return eval_unary(e);
    case Expr::Kind::not_: return eval_not(e);
    case Expr::Kind::and_:
    case Expr::Kind::or_: return eval_logic(e);
    case Expr::Kind::concat: return eval_concat(e);
    case Expr::Kind::cond: return eval_cond(e);
    case Expr::Kind::list: return eval_list(e);
    case Expr::Kind::dict: return eval_dict(e);
    default: return Value();
  }
}

std::expected<Value, Error> Renderer::eval_unary(const Expr& e) {
  auto v = eval(*e.kids[0]);
  if (!v) return v;
  if (auto ok = check_defined(*v); !ok) return std::unexpected(ok.error());
  if (v->is_int()) {
    if (e.kind == Expr::Kind::pos) return v;
    if (v->as_int() == INT64_MIN) return std::unexpected(error(ErrorKind::invalid_operation, "integer overflow"));
    return Value(-v->as_int());
  }
  if (v->is_float()) return e.kind == Expr::Kind::pos ? *v : Value(-v->as_float());
  if (v->is_bool()) return Value(std::int64_t{(e.kind == Expr::Kind::neg ? -1 : 1) * (v->as_bool() ? 1 : 0)});
  return std::unexpected(error(ErrorKind::invalid_operation,
                               fmt::format("tried to use unary {} on {}", e.kind == Expr::Kind::neg ? "-" : "+",
                                           v->kind_name())));
}

std::expected<Value, Error> Renderer::eval_not(const Expr& e) {
  auto v = eval(*e.kids[0]);
  if (!v) return v;
  auto t = truthy(*v);
  if (!t) return std::unexpected(t.error());
  return Value(!*t);
}

std::expected<Value, Error> Renderer::eval_logic(const Expr& e) {
  auto left = eval(*e.kids[0]);
  if (!left) return left;
  auto t = truthy(*left);
  if (!t) return std::unexpected(t.error());
  if ((e.kind == Expr::Kind::and_) != *t) return left;  // Python returns the deciding operand
  return eval(*e.kids[1]);
}

std::expected<Value, Error> Renderer::eval_concat(const Expr& e) {
  std::string out;
  for (const auto& kid : e.kids) {
    auto v = eval(*kid);
    if (!v) return v;
    if (auto ok = append_str(*v, out); !ok) return std::unexpected(ok.error());
    if (auto ok = check_text_size(out); !ok) return std::unexpected(ok.error());
  }
  return Value(std::move(out));
}

std::expected<Value, Error> Renderer::eval_cond(const Expr& e) {
  auto c = eval(*e.kids[0]);
  if (!c) return c;
  auto t = truthy(*c);
  if (!t) return std::unexpected(t.error());
  if (*t) return eval(*e.kids[1]);
  if (e.kids[2]) return eval(*e.kids[2]);
  return Value(Undefined{});
}

std::expected<Value, Error> Renderer::eval_list(const Expr& e) {
  List list;
  list.reserve(e.kids.size());
  for (const auto& kid : e.kids) {
    auto v = eval(*kid);
    if (!v) return v;
    list.push_back(std::move(*v));
  }
  return Value(std::move(list));
}

std::expected<Value, Error> Renderer::eval_dict(const Expr& e) {
  Map map;
  for (std::size_t i = 0; i + 1 < e.kids.size(); i += 2) {
    auto k = eval(*e.kids[i]);
    if (!k) return k;
    auto v = eval(*e.kids[i + 1]);
    if (!v) return v;
    if (auto ok = check_defined(*k); !ok) return std::unexpected(ok.error());
    map.set(k->to_text(), std::move(*v));
  }
  return Value(std::move(map));
}

namespace {
Value get_item(const Value& obj, const Value& key) {
  if (obj.is_map()) {
    if (key.is_string()) {
      if (const Value* v = obj.as_map().find(key.as_string())) return *v;
    } else if (key.is_number() || key.is_bool()) {
      if (const Value* v = obj.as_map().find(key.to_text())) return *v;
    }
    return Value(Undefined{});
  }
  if ((obj.is_list() || obj.is_string()) && (key.is_int() || key.is_bool())) {
    std::int64_t i = key.is_int() ? key.as_int() : (key.as_bool() ? 1 : 0);
    if (obj.is_list()) {
      auto n = static_cast<std::int64_t>(obj.as_list().size());
      if (i < 0) i += n;
      if (i < 0 || i >= n) return Value(Undefined{});
      return obj.as_list()[static_cast<std::size_t>(i)];
    }
    // walked rather than split, so that one character of a long text costs nothing
    std::string_view s = obj.as_string();
    if (i < 0) i += static_cast<std::int64_t>(utf8_char_count(s));
    if (i < 0) return Value(Undefined{});
    for (std::size_t pos = 0; pos < s.size();) {
      std::size_t n = utf8_char_size(s, pos);
      if (i-- == 0) return Value(s.substr(pos, n));
      pos += n;
    }
    return Value(Undefined{});
  }
  return Value(Undefined{});
}
}  // namespace

std::expected<Value, Error> Renderer::eval_attr(const Expr& e) {
  auto obj = eval(*e.kids[0]);
  if (!obj) return obj;
  if (obj->is_undefined()) {
    const auto& n = obj->as_undefined().name;
    return std::unexpected(error(ErrorKind::undefined,
                                 n.empty() ? fmt::format("cannot read attribute `{}` of an undefined value", e.name)
                                           : fmt::format("cannot read attribute `{}` of undefined `{}`", e.name, n)));
  }
  Value v = get_item(*obj, Value(e.name));
  if (v.is_undefined()) return Value(Undefined{e.name});
  return v;
}

std::expected<Value, Error> Renderer::eval_item(const Expr& e) {
  auto obj = eval(*e.kids[0]);
  if (!obj) return obj;
  auto key = eval(*e.kids[1]);
  if (!key) return key;
  if (obj->is_undefined()) {
    return std::unexpected(error(ErrorKind::undefined, "cannot read an item of an undefined value"));
  }
  return get_item(*obj, *key);
}

std::expected<Value, Error> Renderer::eval_slice(const Expr& e) {
  auto obj = eval(*e.kids[0]);
  if (!obj) return obj;
  if (auto ok = check_defined(*obj); !ok) return std::unexpected(ok.error());
  std::optional<std::int64_t> parts[3];
  for (int i = 0; i < 3; ++i) {
    if (!e.kids[1 + i]) continue;
    auto v = eval(*e.kids[1 + i]);
    if (!v) return v;
    if (v->is_none()) continue;
    if (!v->is_int()) return std::unexpected(error(ErrorKind::invalid_operation, "slice indices must be integers"));
    parts[i] = v->as_int();
  }
  std::int64_t step = parts[2].value_or(1);
  if (step == 0) return std::unexpected(error(ErrorKind::invalid_operation, "slice step cannot be zero"));
  bool text = obj->is_string();
  std::vector<std::string_view> chars;
  if (text) {
    if (auto ok = check_room(obj->as_string().size() * sizeof(std::string_view)); !ok) return std::unexpected(ok.error());
    chars = utf8_chars(obj->as_string());
  } else if (obj->is_list()) {
  } else if (obj->is_undefined()) {
    return Value(List{});
  } else {
    return std::unexpected(error(ErrorKind::invalid_operation, fmt::format("cannot slice {}", obj->kind_name())));
  }
  auto n = static_cast<std::int64_t>(text ? chars.size() : obj->as_list().size());
  auto clamp = [&](std::optional<std::int64_t> idx, std::int64_t def) {
    if (!idx) return def;
    std::int64_t i = *idx;
    if (i < 0) i += n;
    if (step > 0) return std::clamp<std::int64_t>(i, 0, n);
    return std::clamp<std::int64_t>(i, -1, n - 1);
  };
  std::int64_t start = clamp(parts[0], step > 0 ? 0 : n - 1);
  std::int64_t stop = clamp(parts[1], step > 0 ? n : -1);
  List out;
  std::string out_text;
  for (std::int64_t i = start; step > 0 ? i < stop : i > stop; i += step) {
    if (text) out_text += chars[static_cast<std::size_t>(i)];
    else out.push_back(obj->as_list()[static_cast<std::size_t>(i)]);
  }
  if (text) return Value(std::move(out_text));
  return Value(std::move(out));
}

std::expected<Value, Error> Renderer::eval_call(const Expr& e) {
  auto args = eval_args(e, 1);
  if (!args) return std::unexpected(args.error());
  Value held;  // the object of a method call, kept until its result is accounted for
  auto result = call(e, *args, held);
  if (result) {
    if (auto ok = account(*result); !ok) return std::unexpected(ok.error());
  }
  return result;
}

std::expected<Value, Error> Renderer::call(const Expr& e, const Args& call_args, Value& held) {
  const Expr& callee = *e.kids[0];
  const Args* args = &call_args;
  if (callee.kind == Expr::Kind::attr) {
    auto obj = eval(*callee.kids[0]);
    if (!obj) return obj;
    held = *obj;
    if (obj->is_map()) {
      if (const Value* member = obj->as_map().find(callee.name); member && member->is_callable()) {
        return member->as_callable().call(*this, *args);
      }
    }
    if (options().python_methods && (obj->is_string() || obj->is_list() || obj->is_map())) {
      return call_method(*this, *obj, callee.name, *args);
    }
    if (obj->is_undefined()) {
      return std::unexpected(error(ErrorKind::undefined,
                                   fmt::format("cannot call method `{}` of an undefined value", callee.name)));
    }
    return std::unexpected(error(ErrorKind::unknown_method,
                                 fmt::format("{} has no method named {}", obj->kind_name(), callee.name)));
  }
  if (callee.kind == Expr::Kind::name) {
    if (const Value* v = scope_->find(callee.name)) return call_value(*v, *args, callee.name);
    bool found = false;
    auto result = call_global(*this, callee.name, *args, found);
    if (found) return result;
    return std::unexpected(error(ErrorKind::unknown_function, fmt::format("`{}` is unknown", callee.name)));
  }
  auto fn = eval(callee);
  if (!fn) return fn;
  return call_value(*fn, *args, "expression");
}

std::expected<Value, Error> Renderer::eval_filter(const Expr& e) {
  auto v = eval(*e.kids[0]);
  if (!v) return v;
  auto args = eval_args(e, 1);
  if (!args) return std::unexpected(args.error());
  return apply_filter(e.name, *v, *args);
}

std::expected<Value, Error> Renderer::apply_filter(const std::string& name, const Value& v, const Args& args) {
  if (const Filter* f = env_.find_filter(name)) {
    auto r = (*f)(v, args);
    if (r) {
      if (auto ok = account(*r); !ok) return std::unexpected(ok.error());
    }
    if (!r) {
      Error err = r.error();
      if (err.template_name.empty()) {
        err.template_name = module_ ? module_->name : root_->name;
        err.line = line_;
      }
      return std::unexpected(std::move(err));
    }
    return r;
  }
  if (v.is_undefined() && strict() && name != "default" && name != "d") {
    if (auto ok = check_defined(v); !ok) return std::unexpected(ok.error());
  }
  bool found = false;
  auto r = apply_builtin_filter(*this, name, v, args, found);
  if (!found) return std::unexpected(error(ErrorKind::unknown_filter, fmt::format("filter `{}` is unknown", name)));
  if (r) {
    if (r->is_string()) {
      if (auto ok = check_text_size(r->as_string()); !ok) return std::unexpected(ok.error());
    }
    if (auto ok = account(*r); !ok) return std::unexpected(ok.error());
  }
  return r;
}

std::expected<Value, Error> Renderer::eval_test(const Expr& e) {
  auto v = eval(*e.kids[0]);
  if (!v) return v;
  auto args = eval_args(e, 1);
  if (!args) return std::unexpected(args.error());
  std::expected<bool, Error> r;
  if (const Test* t = env_.find_test(e.name)) {
    r = (*t)(*v, *args);
  } else {
    bool found = false;
    r = apply_builtin_test(*this, e.name, *v, *args, found);
    if (!found) return std::unexpected(error(ErrorKind::unknown_test, fmt::format("test `{}` is unknown", e.name)));
  }
  if (!r) return std::unexpected(r.error());
  return Value(e.negated ? !*r : *r);
}

namespace {
double py_fmod(double a, double b) {
  double m = std::fmod(a, b);
  if (m != 0 && ((m < 0) != (b < 0))) m += b;
  return m;
}
}  // namespace

std::expected<Value, Error> Renderer::eval_binary(const Expr& e) {
  auto a = eval(*e.kids[0]);
  if (!a) return a;
  auto b = eval(*e.kids[1]);
  if (!b) return b;
  return binary_op(e.name, std::move(*a), std::move(*b));
}

std::expected<Value, Error> Renderer::binary_op(const std::string& op, Value left, Value right) {
  const Value* a = &left;
  const Value* b = &right;
  auto unsupported = [&] {
    return std::unexpected(error(ErrorKind::invalid_operation,
                                 fmt::format("tried to use {} operator on unsupported types {} and {}", op,
                                             a->kind_name(), b->kind_name())));
  };
  if (a->is_undefined() || b->is_undefined()) {
    if (auto ok = check_defined(a->is_undefined() ? *a : *b); !ok) return std::unexpected(ok.error());
    return unsupported();
  }
  auto as_num = [](const Value& v) -> std::optional<Value> {
    if (v.is_number()) return v;
    if (v.is_bool()) return Value(std::int64_t{v.as_bool() ? 1 : 0});
    return std::nullopt;
  };
  auto x = as_num(*a);
  auto y = as_num(*b);
  if (x && y) {
    bool ints = x->is_int() && y->is_int();
    if (ints) {
      std::int64_t p = x->as_int(), q = y->as_int(), r = 0;
      auto overflow = [&] { return std::unexpected(error(ErrorKind::invalid_operation, "integer overflow")); };
      if (op == "+") return __builtin_add_overflow(p, q, &r) ? overflow() : std::expected<Value, Error>(Value(r));
      if (op == "-") return __builtin_sub_overflow(p, q, &r) ? overflow() : std::expected<Value, Error>(Value(r));
      if (op == "*") return __builtin_mul_overflow(p, q, &r) ? overflow() : std::expected<Value, Error>(Value(r));
      if (op == "//" || op == "%") {
        if (q == 0) return std::unexpected(error(ErrorKind::invalid_operation, "division by zero"));
        if (p == INT64_MIN && q == -1) return overflow();
        std::int64_t d = p / q, m = p % q;
        if (m != 0 && ((m < 0) != (q < 0))) {
          --d;
          m += q;
        }
        return Value(op == "//" ? d : m);
      }
      if (op == "**" && q >= 0) {
        std::int64_t acc = 1;
        for (std::int64_t i = 0; i < q; ++i) {
          if (__builtin_mul_overflow(acc, p, &acc)) return overflow();
          if (acc == 0 || acc == 1) break;
        }
        if (acc == 1 && p == -1 && q % 2 == 1) acc = -1;
        return Value(acc);
      }
    }
    double p = x->as_number(), q = y->as_number();
    if (op == "+") return Value(p + q);
    if (op == "-") return Value(p - q);
    if (op == "*") return Value(p * q);
    if (op == "/") {
      if (q == 0) return std::unexpected(error(ErrorKind::invalid_operation, "division by zero"));
      return Value(p / q);
    }
    if (op == "//") {
      if (q == 0) return std::unexpected(error(ErrorKind::invalid_operation, "division by zero"));
      return Value(std::floor(p / q));
    }
    if (op == "%") {
      if (q == 0) return std::unexpected(error(ErrorKind::invalid_operation, "division by zero"));
      return Value(py_fmod(p, q));
    }
    if (op == "**") return Value(std::pow(p, q));
    return unsupported();
  }
  if (op == "+") {
    if (a->is_string() && b->is_string()) {
      std::string s = a->as_string() + b->as_string();
      if (auto ok = check_text_size(s); !ok) return std::unexpected(ok.error());
      return Value(std::move(s));
    }
    if (a->is_list() && b->is_list()) {
      if (auto ok = check_room((a->as_list().size() + b->as_list().size()) * sizeof(Value)); !ok) {
        return std::unexpected(ok.error());
      }
      List l = a->as_list();
      l.insert(l.end(), b->as_list().begin(), b->as_list().end());
      return Value(std::move(l));
    }
  }
  if (op == "*") {
    const Value* seq = a->is_string() || a->is_list() ? &*a : (b->is_string() || b->is_list() ? &*b : nullptr);
    const Value* count = seq == &*a ? &*b : &*a;
    if (seq && (count->is_int() || count->is_bool())) {
      std::int64_t n = std::max<std::int64_t>(count->is_bool() ? count->as_bool() : count->as_int(), 0);
      std::size_t unit = seq->is_string() ? seq->as_string().size() : seq->as_list().size() * 16;
      if (unit > 0 && static_cast<std::uint64_t>(n) > options().limits.max_output_bytes / unit) {
        return std::unexpected(
            error(ErrorKind::limit, fmt::format("text longer than {} bytes", options().limits.max_output_bytes)));
      }
      if (seq->is_string()) {
        std::string s;
        s.reserve(unit * static_cast<std::size_t>(n));
        for (std::int64_t i = 0; i < n; ++i) s += seq->as_string();
        return Value(std::move(s));
      }
      if (auto ok = check_room(seq->as_list().size() * static_cast<std::size_t>(n) * sizeof(Value)); !ok) {
        return std::unexpected(ok.error());
      }
      List l;
      for (std::int64_t i = 0; i < n; ++i) l.insert(l.end(), seq->as_list().begin(), seq->as_list().end());
      return Value(std::move(l));
    }
  }
  return unsupported();
}

std::expected<int, Error> compare_values(const Renderer& r, const Value& a, const Value& b) {
  if ((a.is_number() || a.is_bool()) && (b.is_number() || b.is_bool())) {
    auto num = [](const Value& v) { return v.is_bool() ? (v.as_bool() ? 1.0 : 0.0) : v.as_number(); };
    if (a.is_int() && b.is_int()) return a.as_int() < b.as_int() ? -1 : (a.as_int() > b.as_int() ? 1 : 0);
    double x = num(a), y = num(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (a.is_string() && b.is_string()) {
    int c = a.as_string().compare(b.as_string());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  if (a.is_list() && b.is_list()) {
    const auto& x = a.as_list();
    const auto& y = b.as_list();
    for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
      if (x[i] == y[i]) continue;
      return compare_values(r, x[i], y[i]);
    }
    return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
  }
  if (auto ok = r.check_defined(a.is_undefined() ? a : b); !ok) return std::unexpected(ok.error());
  return std::unexpected(r.error(ErrorKind::invalid_operation,
                                 fmt::format("tried to compare {} and {}", a.kind_name(), b.kind_name())));
}

std::expected<bool, Error> contains(const Renderer& r, const Value& container, const Value& item) {
  if (container.is_string()) {
    if (!item.is_string()) {
      return std::unexpected(r.error(ErrorKind::invalid_operation, "`in` on a string needs a string on its left"));
    }
    return container.as_string().find(item.as_string()) != std::string::npos;
  }
  if (container.is_list()) {
    for (const auto& v : container.as_list()) {
      if (v == item) return true;
    }
    return false;
  }
  if (container.is_map()) {
    if (item.is_list() || item.is_map()) {
      return std::unexpected(r.error(ErrorKind::invalid_operation, fmt::format("a {} cannot be a map key", item.kind_name())));
    }
    if (!item.is_string()) return false;
    return container.as_map().find(item.as_string()) != nullptr;
  }
  if (auto ok = r.check_defined(container); !ok) return std::unexpected(ok.error());
  if (container.is_undefined()) return false;
  return std::unexpected(
      r.error(ErrorKind::invalid_operation, fmt::format("`in` is not supported on {}", container.kind_name())));
}

std::expected<Value, Error> Renderer::eval_compare(const Expr& e) {
  auto left = eval(*e.kids[0]);
  if (!left) return left;
  for (std::size_t i = 0; i < e.ops.size(); ++i) {
    auto right = eval(*e.kids[i + 1]);
    if (!right) return right;
    const std::string& op = e.ops[i];
    bool ok = false;
    if (op == "==" || op == "!=") {
      if (strict()) {
        if (auto d = check_defined(*left); !d) return std::unexpected(d.error());
        if (auto d = check_defined(*right); !d) return std::unexpected(d.error());
      }
      ok = (*left == *right) == (op == "==");
    } else if (op == "in" || op == "notin") {
      if (auto d = check_defined(*left); !d) return std::unexpected(d.error());
      auto c = contains(*this, *right, *left);
      if (!c) return std::unexpected(c.error());
      ok = *c == (op == "in");
    } else {
      auto c = compare_values(*this, *left, *right);
      if (!c) return std::unexpected(c.error());
      ok = op == "<" ? *c < 0 : op == ">" ? *c > 0 : op == "<=" ? *c <= 0 : *c >= 0;
    }
    if (!ok) return Value(false);
    left = std::move(right);
  }
  return Value(true);
}

}  // namespace template_engine
