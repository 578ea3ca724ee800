#pragma once
// Type descriptions of command arguments, results and event payloads, from which the front end's
// TypeScript bindings are generated. Built-in C++ types describe themselves; a record or enumeration
// that crosses the bridge specialises Describe<T> and enters itself in the registry once:
//
//   template <> struct host::Describe<Anchor> {
//     static host::TypeDesc describe(host::TypeRegistry& types) {
//       return types.add({"Anchor", host::StringEnum{{"TopRight", "TopLeft", "Center"}}});
//     }
//   };
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace host {

class Channel;
template <class T>
class TypedChannel;

struct TypeDesc {
  // map: an object of string keys to the item type.
  enum class Kind { null, boolean, u32, i32, u64, i64, f64, string, json, optional, array, channel, named, map };
  Kind kind = Kind::null;
  std::string name;             // named: the type's name
  std::vector<TypeDesc> items;  // optional, array, channel, map: the element type

  static TypeDesc of(Kind kind) { return TypeDesc{kind, {}, {}}; }
  static TypeDesc wrap(Kind kind, TypeDesc item) { return TypeDesc{kind, {}, {std::move(item)}}; }
  static TypeDesc named_ref(std::string name) { return TypeDesc{Kind::named, std::move(name), {}}; }
  bool operator==(const TypeDesc&) const = default;
};

struct RecordField {
  std::string name;  // the JSON member name
  TypeDesc type;
  bool optional = false;  // the member may be absent
  std::string docs;       // the member's documentation text, "" for none
  bool operator==(const RecordField&) const = default;
};
struct Record {
  std::vector<RecordField> fields;
  bool operator==(const Record&) const = default;
};
struct StringEnum {
  std::vector<std::string> values;
  bool operator==(const StringEnum&) const = default;
};
struct Alias {
  TypeDesc target;
  bool operator==(const Alias&) const = default;
};
// A union written as an object with one member named by the variant: {"a": A} | {"b": B}.
struct ExternalUnion {
  std::vector<std::pair<std::string, TypeDesc>> variants;
  bool operator==(const ExternalUnion&) const = default;
};
// A union whose `tag` member names the variant beside the variant's own members:
// {"task": "a", ...} | {"task": "b"}.
struct InternalUnion {
  std::string tag;
  std::vector<std::pair<std::string, std::vector<RecordField>>> variants;
  bool operator==(const InternalUnion&) const = default;
};

struct NamedType {
  std::string name;
  std::variant<Record, StringEnum, Alias, ExternalUnion, InternalUnion> shape;
  std::string docs;
};

// Named types in the order they were first entered; each name once.
class TypeRegistry {
 public:
  // Enters the type unless its name is known already; returns a reference to it. Entering a different
  // shape under a known name is a programming error (panic).
  TypeDesc add(NamedType type);
  // Enters every type of another registry.
  void merge(const TypeRegistry& other);
  const std::vector<NamedType>& types() const { return types_; }

 private:
  std::vector<NamedType> types_;
  std::map<std::string, std::size_t, std::less<>> index_;
};

template <class T>
struct Describe;

template <class T>
TypeDesc describe(TypeRegistry& types) {
  return Describe<T>::describe(types);
}

#define HOST_DESCRIBE_PRIMITIVE(type, kind_)                                          \
  template <>                                                                         \
  struct Describe<type> {                                                             \
    static TypeDesc describe(TypeRegistry&) { return TypeDesc::of(TypeDesc::Kind::kind_); } \
  };
HOST_DESCRIBE_PRIMITIVE(void, null)
HOST_DESCRIBE_PRIMITIVE(std::monostate, null)
HOST_DESCRIBE_PRIMITIVE(std::nullptr_t, null)
HOST_DESCRIBE_PRIMITIVE(bool, boolean)
HOST_DESCRIBE_PRIMITIVE(std::uint8_t, u32)
HOST_DESCRIBE_PRIMITIVE(std::uint16_t, u32)
HOST_DESCRIBE_PRIMITIVE(std::uint32_t, u32)
HOST_DESCRIBE_PRIMITIVE(std::int32_t, i32)
HOST_DESCRIBE_PRIMITIVE(std::uint64_t, u64)
HOST_DESCRIBE_PRIMITIVE(std::int64_t, i64)
HOST_DESCRIBE_PRIMITIVE(double, f64)
HOST_DESCRIBE_PRIMITIVE(float, f64)
HOST_DESCRIBE_PRIMITIVE(std::string, string)
HOST_DESCRIBE_PRIMITIVE(nlohmann::json, json)
#undef HOST_DESCRIBE_PRIMITIVE

template <class T>
struct Describe<std::optional<T>> {
  static TypeDesc describe(TypeRegistry& types) {
    return TypeDesc::wrap(TypeDesc::Kind::optional, host::describe<T>(types));
  }
};

template <class T>
struct Describe<std::vector<T>> {
  static TypeDesc describe(TypeRegistry& types) {
    return TypeDesc::wrap(TypeDesc::Kind::array, host::describe<T>(types));
  }
};

template <class T, class C, class A>
struct Describe<std::map<std::string, T, C, A>> {
  static TypeDesc describe(TypeRegistry& types) {
    return TypeDesc::wrap(TypeDesc::Kind::map, host::describe<T>(types));
  }
};

// A JSON object of any values, described once here: a plugin that described it otherwise in its own
// files would give the bindings whichever of the two descriptions the linker kept.
template <>
struct Describe<std::map<std::string, nlohmann::json>> {
  static TypeDesc describe(TypeRegistry&) {
    return TypeDesc::wrap(TypeDesc::Kind::map, TypeDesc::of(TypeDesc::Kind::json));
  }
};

// A command result already written as JSON text, of a value of type T (what the bindings describe). The
// bridge sends the text as it stands, so the writer must give exactly what T would be written as.
template <class T>
struct JsonText {
  std::string text;
};

template <class T>
struct Describe<JsonText<T>> {
  static TypeDesc describe(TypeRegistry& types) { return host::describe<T>(types); }
};

template <>
struct Describe<Channel> {
  static TypeDesc describe(TypeRegistry&) {
    return TypeDesc::wrap(TypeDesc::Kind::channel, TypeDesc::of(TypeDesc::Kind::json));
  }
};
template <class T>
struct Describe<TypedChannel<T>> {
  static TypeDesc describe(TypeRegistry& types) { return TypeDesc::wrap(TypeDesc::Kind::channel, host::describe<T>(types)); }
};

}  // namespace host
