#pragma once
// The compiled form of a template: statements holding expressions.
#include "template-engine/engine.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace template_engine::ast {

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

struct Expr {
  enum class Kind {
    constant, name, attr, item, slice, call, filter, test, neg, pos, not_, and_, or_, binary, compare,
    concat, cond, list, dict,
  };
  Kind kind = Kind::constant;
  std::size_t line = 0;
  Value value;       // constant
  std::string name;  // name; attr; filter, test and binary operator names
  // attr/item/slice/call/filter/test: kids[0] is the subject, then positional arguments, then the
  // keyword arguments named by keywords (the last keywords.size() kids). compare: operands, with
  // ops between them. cond: condition, then, else (may be null). dict: key, value, key, value...
  std::vector<ExprPtr> kids;
  std::size_t height = 1;  // this node and its tallest line of kids below it
  std::vector<std::string> keywords;
  std::vector<std::string> ops;
  bool negated = false;  // test
};

struct Stmt;
using Body = std::vector<std::unique_ptr<Stmt>>;

struct Param {
  std::string name;
  ExprPtr default_value;
};

struct Stmt {
  enum class Kind { data, output, if_, for_, set, set_block, macro, import, from_import, include, extends, block, with };
  Kind kind = Kind::data;
  std::size_t line = 0;
  std::string text;  // data text; macro, block and set_block names; import alias
  ExprPtr expr;      // output; for iterable; set value; import/include/extends template name
  ExprPtr cond;      // for ... if cond
  std::vector<std::string> targets;                        // for and set targets
  std::vector<std::pair<ExprPtr, Body>> branches;          // if / elif
  Body body;                                               // for, macro, block, with, set_block
  Body else_body;                                          // if, for
  std::vector<Param> params;                               // macro; with (name = value)
  std::vector<std::pair<std::string, std::string>> names;  // from-import: name, alias
  bool ignore_missing = false;
  bool with_context = false;  // import / from-import "with context"
};

struct Module {
  std::string name;
  Body body;
  std::map<std::string, const Stmt*, std::less<>> blocks;
  bool extends = false;
};

std::expected<std::shared_ptr<Module>, Error> parse(std::string_view source, std::string name, const Limits& limits);

}  // namespace template_engine::ast
