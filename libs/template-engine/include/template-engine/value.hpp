#pragma once
// The values templates compute with: undefined, none, booleans, 64-bit integers, floats, texts, lists,
// maps that keep their insertion order, and callables (macros, built-in functions, bound methods).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace template_engine {

class Value;
struct Callable;

struct Undefined {
  std::string name;  // what was looked up, for error texts
};
struct None {};

using List = std::vector<Value>;

// A list as a value holds it: the items, and how deep and heavy they are (Value::depth, Value::weight),
// worked out once when the list is made so that bounds on values cost nothing to check.
struct ListBox : List {
  explicit ListBox(List items);
  std::size_t depth = 1;
  std::size_t weight = 0;
};

class Map {
 public:
  const Value* find(std::string_view key) const;
  void set(std::string key, Value value);
  const std::vector<std::pair<std::string, Value>>& entries() const { return entries_; }
  std::size_t size() const;
  void reserve(std::size_t n);
  std::size_t depth() const { return depth_; }
  std::size_t weight() const { return weight_; }

 private:
  std::vector<std::pair<std::string, Value>> entries_;
  std::size_t depth_ = 1;
  std::size_t weight_ = 0;
};

class Value {
 public:
  using Storage = std::variant<Undefined, None, bool, std::int64_t, double, std::string,
                               std::shared_ptr<const ListBox>, std::shared_ptr<const Map>,
                               std::shared_ptr<const Callable>>;

  Value() : v_(Undefined{}) {}
  Value(Undefined u) : v_(std::move(u)) {}
  Value(None) : v_(None{}) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(static_cast<std::int64_t>(i)) {}
  Value(std::int64_t i) : v_(i) {}
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(List l) : v_(std::make_shared<const ListBox>(std::move(l))) {}
  Value(Map m) : v_(std::make_shared<const Map>(std::move(m))) {}
  Value(std::shared_ptr<const ListBox> l) : v_(std::move(l)) {}
  Value(std::shared_ptr<const Map> m) : v_(std::move(m)) {}
  Value(std::shared_ptr<const Callable> c) : v_(std::move(c)) {}

  // JSON values: objects become maps (in the object's member order), arrays lists, null none.
  static Value from_json(const nlohmann::json& json);

  bool is_undefined() const { return std::holds_alternative<Undefined>(v_); }
  bool is_none() const { return std::holds_alternative<None>(v_); }
  bool is_bool() const { return std::holds_alternative<bool>(v_); }
  bool is_int() const { return std::holds_alternative<std::int64_t>(v_); }
  bool is_float() const { return std::holds_alternative<double>(v_); }
  bool is_number() const { return is_int() || is_float(); }
  bool is_string() const { return std::holds_alternative<std::string>(v_); }
  bool is_list() const { return std::holds_alternative<std::shared_ptr<const ListBox>>(v_); }
  bool is_map() const { return std::holds_alternative<std::shared_ptr<const Map>>(v_); }
  bool is_callable() const { return std::holds_alternative<std::shared_ptr<const Callable>>(v_); }

  bool as_bool() const { return std::get<bool>(v_); }
  std::int64_t as_int() const { return std::get<std::int64_t>(v_); }
  double as_float() const { return std::get<double>(v_); }
  double as_number() const { return is_int() ? static_cast<double>(as_int()) : as_float(); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  const List& as_list() const { return *std::get<std::shared_ptr<const ListBox>>(v_); }
  const Map& as_map() const { return *std::get<std::shared_ptr<const Map>>(v_); }
  const Callable& as_callable() const { return *std::get<std::shared_ptr<const Callable>>(v_); }
  const Undefined& as_undefined() const { return std::get<Undefined>(v_); }

  // How deeply lists and maps nest in the value: 0 for a scalar, 1 for a list of scalars, ...
  std::size_t depth() const;
  // The bytes the value stands for once written out in full: the value itself, a text's bytes, and for
  // lists and maps everything they hold, a part held twice counted twice (saturating).
  std::size_t weight() const;

  // Python's truth: false, none, undefined, 0, 0.0 and empty texts, lists and maps are false.
  bool truthy() const;
  // What {{ value }} prints: none as "none", booleans as "true"/"false", floats as Python writes
  // them ("1.0", "0.1"), lists and maps in JSON-like form with texts in double quotes.
  std::string to_text() const;
  void append_text(std::string& out) const;
  // What converting to a text inside an expression gives (`~`, string filters, join): Python's str(),
  // as Jinja has it: "None", "True", "[1, 'a']", "{'k': None}"; undefined gives "".
  std::string to_str() const;
  void append_str(std::string& out) const;
  // The kind as error texts name it: "undefined", "none", "bool", "int", "float", "string", ...
  std::string_view kind_name() const;

  const Storage& storage() const { return v_; }

 private:
  Storage v_;
};

bool operator==(const Value& a, const Value& b);

// Defined here, where Value is complete (clang will not size a vector of pairs holding it before).
inline std::size_t Map::size() const { return entries_.size(); }
inline void Map::reserve(std::size_t n) { entries_.reserve(n); }

// Python's repr of a float ("1.0", "0.1", "1e+16", "inf").
std::string float_text(double value);

}  // namespace template_engine
