// The names a template reads before (or without) setting them itself.
#include "render.hpp"

#include <algorithm>
#include <set>

namespace template_engine {
namespace {

using ast::Expr;
using ast::Stmt;

class Walker {
 public:
  std::set<std::string> undeclared;

  void walk_module(const ast::Module& m) {
    scopes_.emplace_back();
    body(m.body);
  }

 private:
  bool visible(const std::string& name) const {
    return std::any_of(scopes_.begin(), scopes_.end(), [&](const auto& s) { return s.contains(name); });
  }
  void load(const std::string& name) {
    if (is_global_function(name) || visible(name)) return;
    undeclared.insert(name);
  }
  void store(const std::string& name) { scopes_.back().insert(name); }

  void expr(const Expr* e) {
    if (!e) return;
    if (e->kind == Expr::Kind::name) {
      load(e->name);
      return;
    }
    for (const auto& kid : e->kids) expr(kid.get());
  }

  void body(const ast::Body& b) {
    for (const auto& s : b) stmt(*s);
  }

  // Walks `b` and gives the names it stores in the current scope.
  std::set<std::string> branch(const ast::Body& b) {
    auto saved = scopes_.back();
    body(b);
    std::set<std::string> stored;
    std::set_difference(scopes_.back().begin(), scopes_.back().end(), saved.begin(), saved.end(),
                        std::inserter(stored, stored.end()));
    scopes_.back() = std::move(saved);
    return stored;
  }

  void stmt(const Stmt& s) {
    switch (s.kind) {
      case Stmt::Kind::data: return;
      case Stmt::Kind::output:
      case Stmt::Kind::extends:
      case Stmt::Kind::include: expr(s.expr.get()); return;
      case Stmt::Kind::if_: {
        std::vector<std::set<std::string>> stored;
        for (const auto& [cond, b] : s.branches) {
          expr(cond.get());
          stored.push_back(branch(b));
        }
        stored.push_back(branch(s.else_body));
        // A name set in some branches only may be unset afterwards: reading it falls back to the context.
        std::set<std::string> all, common = stored.front();
        for (const auto& st : stored) {
          all.insert(st.begin(), st.end());
          std::set<std::string> both;
          std::set_intersection(common.begin(), common.end(), st.begin(), st.end(), std::inserter(both, both.end()));
          common = std::move(both);
        }
        for (const auto& name : all) {
          if (!common.contains(name)) load(name);
          store(name);
        }
        return;
      }
      case Stmt::Kind::for_: {
        expr(s.expr.get());
        scopes_.emplace_back();
        for (const auto& t : s.targets) store(t);
        store("loop");
        expr(s.cond.get());
        body(s.body);
        scopes_.pop_back();
        scopes_.emplace_back();
        body(s.else_body);
        scopes_.pop_back();
        return;
      }
      case Stmt::Kind::set:
        expr(s.expr.get());
        for (const auto& t : s.targets) store(t);
        return;
      case Stmt::Kind::set_block:
        scopes_.emplace_back();
        body(s.body);
        scopes_.pop_back();
        store(s.text);
        return;
      case Stmt::Kind::macro: {
        store(s.text);
        scopes_.emplace_back();
        for (const auto& p : s.params) {
          expr(p.default_value.get());
          store(p.name);
        }
        store("caller");
        store("varargs");
        store("kwargs");
        body(s.body);
        scopes_.pop_back();
        return;
      }
      case Stmt::Kind::import:
        expr(s.expr.get());
        store(s.text);
        return;
      case Stmt::Kind::from_import:
        expr(s.expr.get());
        for (const auto& [_, alias] : s.names) store(alias);
        return;
      case Stmt::Kind::block: {
        // A block renders in a frame of its own, reading from the context.
        auto saved = std::move(scopes_);
        scopes_.assign(1, {});
        body(s.body);
        scopes_ = std::move(saved);
        return;
      }
      case Stmt::Kind::with:
        for (const auto& p : s.params) expr(p.default_value.get());
        scopes_.emplace_back();
        for (const auto& p : s.params) store(p.name);
        body(s.body);
        scopes_.pop_back();
        return;
    }
  }

  std::vector<std::set<std::string>> scopes_;
};

}  // namespace

std::set<std::string> Template::undeclared_variables() const {
  Walker w;
  w.walk_module(*module);
  return std::move(w.undeclared);
}

}  // namespace template_engine
