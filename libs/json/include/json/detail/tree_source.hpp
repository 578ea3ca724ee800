#pragma once
// Reads typed values from a value already in memory: a parsed nlohmann::json (command
// arguments) or buffered Content (inside tagged and untagged unions). Its errors carry no position.
//
// The two differ where the texts differ: an array with more elements than a record takes fails
// with "invalid length <n>, expected fewer elements in array" for a parsed value and with
// "invalid length <n>, expected <k> elements in sequence" for buffered content. A parsed value's
// object members come in ascending byte order of their keys.
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/detail/content.hpp"
#include "json/detail/messages.hpp"
#include "json/detail/text_source.hpp"
#include "json/error.hpp"

namespace json::detail {

enum class NodeKind { null, boolean, number, string, array, object };

inline NodeKind kind_of(const nlohmann::json& node) {
  switch (node.type()) {
    case nlohmann::json::value_t::boolean: return NodeKind::boolean;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return NodeKind::number;
    case nlohmann::json::value_t::string: return NodeKind::string;
    case nlohmann::json::value_t::array: return NodeKind::array;
    case nlohmann::json::value_t::object: return NodeKind::object;
    default: return NodeKind::null;
  }
}
inline bool bool_of(const nlohmann::json& node) { return node.get<bool>(); }
inline Number number_of(const nlohmann::json& node) {
  switch (node.type()) {
    case nlohmann::json::value_t::number_unsigned: return Number::of_unsigned(node.get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer: return Number::of_signed(node.get<std::int64_t>());
    default: return Number::of_float(node.get<double>());
  }
}
inline std::string_view string_of(const nlohmann::json& node) {
  return node.get_ref<const std::string&>();
}
inline const nlohmann::json::array_t& elements_of(const nlohmann::json& node) {
  return node.get_ref<const nlohmann::json::array_t&>();
}
inline const nlohmann::json::object_t& members_of(const nlohmann::json& node) {
  return node.get_ref<const nlohmann::json::object_t&>();
}
inline void copy_any(const nlohmann::json& node, nlohmann::json& out) { out = node; }
inline void copy_content(const nlohmann::json& node, Content& out) { out = to_content(node); }


inline NodeKind kind_of(const Content& node) {
  switch (node.kind) {
    case Content::Kind::null: return NodeKind::null;
    case Content::Kind::boolean: return NodeKind::boolean;
    case Content::Kind::number: return NodeKind::number;
    case Content::Kind::string: return NodeKind::string;
    case Content::Kind::sequence: return NodeKind::array;
    case Content::Kind::map: return NodeKind::object;
  }
  return NodeKind::null;
}
inline bool bool_of(const Content& node) { return node.boolean; }
inline Number number_of(const Content& node) { return node.number; }
inline std::string_view string_of(const Content& node) { return node.string; }
inline const std::vector<Content>& elements_of(const Content& node) { return node.sequence; }
inline const std::vector<std::pair<std::string, Content>>& members_of(const Content& node) {
  return node.map;
}
inline void copy_any(const Content& node, nlohmann::json& out) { out = to_value(node); }
inline void copy_content(const Content& node, Content& out) { out = node; }

// Whether `node` nests at most `levels` arrays and objects; looks no deeper than that.
template <class Node>
bool nests_at_most(const Node& node, int levels) {
  const NodeKind kind = kind_of(node);
  if (kind != NodeKind::array && kind != NodeKind::object) return true;
  if (levels == 0) return false;
  if (kind == NodeKind::array) {
    for (const auto& element : elements_of(node))
      if (!nests_at_most(element, levels - 1)) return false;
  } else {
    for (const auto& member : members_of(node))
      if (!nests_at_most(member.second, levels - 1)) return false;
  }
  return true;
}

template <class Node>
Found found_of(const Node& node) {
  switch (kind_of(node)) {
    case NodeKind::null: return Found::null();
    case NodeKind::boolean: return Found::of_bool(bool_of(node));
    case NodeKind::number: return Found::of_number(number_of(node));
    case NodeKind::string: return Found::of_string(string_of(node));
    case NodeKind::array: return Found::sequence();
    case NodeKind::object: return Found::map();
  }
  return Found::null();
}

template <class Node>
class TreeSource {
  static constexpr bool kBuffered = std::is_same_v<Node, Content>;

 public:
  TreeSource(const Node& node, const ReadOptions& options) : node_(&node), options_(options) {}
  // `parsed_texts`: buffered content that stands for a parsed value (command arguments) gives the
  // parsed value's texts.
  TreeSource(const Node& node, const ReadOptions& options, bool parsed_texts)
      : node_(&node), options_(options), parsed_texts_(parsed_texts) {}

  // A source positioned on the same value, for trying a reading that may fail.
  TreeSource fork() const { return TreeSource(*node_, options_, remaining_depth_, parsed_texts_); }

  Wording wording() const { return options_.wording; }
  const ReadOptions& options() const { return options_; }
  Error take_error() { return std::move(error_); }

  bool fail(std::string message) {
    error_ = Error{std::move(message), 0, 0};
    return false;
  }

  class SeqAccess {
   public:
    SeqAccess(TreeSource& source, const Node& array)
        : source_(source), elements_(elements_of(array)), next_(elements_.begin()) {}

    bool next(bool& has) {
      has = next_ != elements_.end();
      if (has) source_.node_ = &*next_++;
      return true;
    }
    std::size_t consumed() const { return static_cast<std::size_t>(next_ - elements_.begin()); }
    std::size_t size() const { return elements_.size(); }

   private:
    TreeSource& source_;
    const std::remove_cvref_t<decltype(elements_of(std::declval<const Node&>()))>& elements_;
    typename std::remove_cvref_t<decltype(elements_of(std::declval<const Node&>()))>::const_iterator
        next_;
  };

  class MapAccess {
   public:
    MapAccess(TreeSource& source, const Node& object)
        : source_(source), members_(members_of(object)), next_(members_.begin()) {}

    bool next_key(std::string_view& key, bool& has) {
      has = next_ != members_.end();
      if (has) {
        key = next_->first;
        value_ = &next_->second;
        ++next_;
      }
      return true;
    }
    bool value() {
      source_.node_ = value_;
      return true;
    }
    bool skip_value() { return true; }

   private:
    TreeSource& source_;
    const std::remove_cvref_t<decltype(members_of(std::declval<const Node&>()))>& members_;
    typename std::remove_cvref_t<decltype(members_of(std::declval<const Node&>()))>::const_iterator
        next_;
    const Node* value_ = nullptr;
  };

  bool read_bool(bool& out) {
    if (kind_of(*node_) != NodeKind::boolean) return invalid_type("a boolean");
    out = bool_of(*node_);
    return true;
  }

  bool read_number(Number& out, const Expecting& expected) {
    if (kind_of(*node_) != NodeKind::number) return invalid_type(expected);
    out = number_of(*node_);
    return true;
  }

  template <class I>
  bool read_integer(I& out) {
    Number n;
    if (!read_number(n, integer_name<I>())) return false;
    std::string message;
    return number_to_integer(n, out, wording(), message) || fail(std::move(message));
  }

  template <class F>
  bool read_float(F& out, std::string_view name) {
    Number n;
    if (!read_number(n, name)) return false;
    out = number_to_float<F>(n);
    return true;
  }

  bool read_string(std::string& out) { return read_string(out, "a string"); }
  bool read_string(std::string& out, const Expecting& expected) {
    if (kind_of(*node_) != NodeKind::string) return invalid_type(expected);
    out.assign(string_of(*node_));
    return true;
  }

  bool read_unit() { return kind_of(*node_) == NodeKind::null || invalid_type("unit"); }

  bool read_option(bool& is_none) {
    is_none = kind_of(*node_) == NodeKind::null;
    return true;
  }

  // Free-form values obey the nesting limit too: their copy recurses as deep as they nest.
  bool read_any(nlohmann::json& out) {
    if (!nests_at_most(*node_, remaining_depth_ - 1)) return fail(std::string(kRecursionLimitExceeded));
    copy_any(*node_, out);
    return true;
  }

  bool read_content(Content& out) {
    if (!nests_at_most(*node_, remaining_depth_ - 1)) return fail(std::string(kRecursionLimitExceeded));
    copy_content(*node_, out);
    return true;
  }

  bool skip() { return true; }
  bool finish() { return true; }

  template <class OnSeq, class OnMap>
  bool read_struct(const Expecting& expected, OnSeq&& on_seq, OnMap&& on_map) {
    const NodeKind kind = kind_of(*node_);
    if (kind == NodeKind::array) return visit_array(on_seq);
    if (kind == NodeKind::object) return visit_object(on_map);
    return invalid_type(expected);
  }

  template <class OnSeq>
  bool read_seq(OnSeq&& on_seq) {
    return kind_of(*node_) == NodeKind::array ? visit_array(on_seq) : invalid_type("a sequence");
  }

  template <class OnMap>
  bool read_map(OnMap&& on_map) {
    return kind_of(*node_) == NodeKind::object ? visit_object(on_map) : invalid_type("a map");
  }

  template <class Names>
  bool read_identifier(const Names& names, std::size_t& index) {
    if constexpr (requires { names.index_tag_limit(); }) {
      const std::size_t limit = names.index_tag_limit();
      if (limit > 0 && kind_of(*node_) == NodeKind::number &&
          number_of(*node_).kind == Number::Kind::unsigned_integer) {
        const std::uint64_t value = number_of(*node_).unsigned_value;
        if (value < limit) {
          index = static_cast<std::size_t>(value);
          return true;
        }
        return fail(detail::invalid_value(found_of(*node_),
                                          "variant index 0 <= i < " + std::to_string(limit), wording()));
      }
    }
    if (kind_of(*node_) != NodeKind::string) return invalid_type("variant identifier");
    const std::ptrdiff_t found = names.find(string_of(*node_));
    if (found < 0) return fail(names.unknown(string_of(*node_)));
    index = static_cast<std::size_t>(found);
    return true;
  }

  template <class Names, class OnVariant>
  bool read_enum(const Names& names, OnVariant&& on_variant) {
    const Node& node = *node_;
    std::size_t index = 0;
    if (kind_of(node) == NodeKind::string) return read_identifier(names, index) && on_variant(index, false);
    if (kind_of(node) != NodeKind::object) return invalid_type("string or map");
    const auto& members = members_of(node);
    if (members.size() != 1) {
      return fail(detail::invalid_value(Found::map(), "map with a single key", wording()));
    }
    const auto& [name, value] = *members.begin();
    const std::ptrdiff_t found = names.find(name);
    if (found < 0) return fail(names.unknown(name));
    node_ = &value;
    return on_variant(static_cast<std::size_t>(found), true);
  }

  template <class Names>
  bool read_tagged(std::string_view tag, const Expecting& expected, const Names& names,
                   std::size_t& index, Content& rest) {
    const Node& node = *node_;
    if (kind_of(node) == NodeKind::object) {
      rest.kind = Content::Kind::map;
      bool have_tag = false;
      for (const auto& [key, value] : members_of(node)) {
        if (key == tag) {
          if (have_tag) return fail(duplicate_field(tag));
          node_ = &value;
          if (!read_identifier(names, index)) return false;
          have_tag = true;
        } else {
          Content buffered;
          copy_content(value, buffered);
          rest.map.emplace_back(key, std::move(buffered));
        }
      }
      return have_tag || fail(missing_field(tag));
    }
    if (kind_of(node) == NodeKind::array) {
      rest.kind = Content::Kind::sequence;
      const auto& elements = elements_of(node);
      if (elements.empty()) return fail(missing_field(tag));
      node_ = &*elements.begin();
      if (!read_identifier(names, index)) return false;
      for (auto it = std::next(elements.begin()); it != elements.end(); ++it) {
        copy_content(*it, rest.sequence.emplace_back());
      }
      return true;
    }
    return invalid_type(expected);
  }

 private:
  TreeSource(const Node& node, const ReadOptions& options, int depth, bool parsed_texts)
      : node_(&node), options_(options), remaining_depth_(depth), parsed_texts_(parsed_texts) {}

  bool invalid_type(const Expecting& expected) {
    return fail(detail::invalid_type(found_of(*node_), expected, wording()));
  }

  bool enter() { return --remaining_depth_ > 0 || fail(std::string(kRecursionLimitExceeded)); }
  void leave() { ++remaining_depth_; }

  template <class OnSeq>
  bool visit_array(OnSeq& on_seq) {
    const Node& array = *node_;
    if (!enter()) return false;
    SeqAccess seq(*this, array);
    if (!on_seq(seq)) return false;
    leave();
    if (seq.consumed() == seq.size()) return true;
    if (kBuffered && !parsed_texts_) return fail(invalid_length(seq.size(), elements_in_sequence(seq.consumed())));
    return fail(invalid_length(seq.size(), "fewer elements in array"));
  }

  template <class OnMap>
  bool visit_object(OnMap& on_map) {
    const Node& object = *node_;
    if (!enter()) return false;
    MapAccess map(*this, object);
    if (!on_map(map)) return false;
    leave();
    return true;
  }

  const Node* node_;
  ReadOptions options_;
  int remaining_depth_ = options_.nesting_limit + 1;
  bool parsed_texts_ = !kBuffered;
  Error error_;
};

}  // namespace json::detail
