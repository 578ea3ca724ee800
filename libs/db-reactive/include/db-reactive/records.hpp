#pragma once
// The live-query records shared with the front end: what a live query depends on (DependencyTarget), the
// outcome of its dependency analysis (DependencyAnalysis), what subscribing answers
// (SubscriptionRegistration), and the layer's error (LiveQueryError, which leaves the layer as text only).
//
//   json::to_text(SubscriptionRegistration{id, analysis})
//   // {"id":"…","analysis":{"kind":"reactive","data":{"targets":[{"kind":"table","data":"notes"}]}}}
#include <compare>
#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <variant>

#include <json/codec.hpp>

namespace db_reactive {

// A table, or a full-text (fts5) virtual table, by the name the schema lists it under. Ordered by kind
// (table first), then by name byte for byte.
struct DependencyTarget {
  enum class Kind { table, virtual_table };
  Kind kind = Kind::table;
  std::string name;

  static DependencyTarget table(std::string name) { return {Kind::table, std::move(name)}; }
  static DependencyTarget virtual_table(std::string name) { return {Kind::virtual_table, std::move(name)}; }

  auto operator<=>(const DependencyTarget&) const = default;
  bool operator==(const DependencyTarget&) const = default;
};

struct DependencyTargetHash {
  std::size_t operator()(const DependencyTarget& target) const {
    return std::hash<std::string>{}(target.name) * 2 + static_cast<std::size_t>(target.kind);
  }
};

// Sorted, so that it is written in the target order whatever order it was filled in.
using TargetSet = std::set<DependencyTarget>;

struct DependencyAnalysis {
  struct Reactive {
    TargetSet targets;
    bool operator==(const Reactive&) const = default;
  };
  struct NonReactive {
    std::string reason;
    bool operator==(const NonReactive&) const = default;
  };
  std::variant<Reactive, NonReactive> value;

  static DependencyAnalysis reactive(TargetSet targets) { return {Reactive{std::move(targets)}}; }
  static DependencyAnalysis non_reactive(std::string reason) { return {NonReactive{std::move(reason)}}; }

  bool is_reactive() const { return std::holds_alternative<Reactive>(value); }
  // The targets of a reactive analysis; empty for a non-reactive one.
  const TargetSet& targets() const;
  bool operator==(const DependencyAnalysis&) const = default;
};

struct SubscriptionRegistration {
  std::string id;
  DependencyAnalysis analysis;
  bool operator==(const SubscriptionRegistration&) const = default;
};

class LiveQueryError {
 public:
  struct SubscriptionNotFound {
    std::string id;
  };
  struct SendFailed {
    std::string reason;
  };

  LiveQueryError(SubscriptionNotFound error) : value_(std::move(error)) {}  // NOLINT: wraps implicitly
  LiveQueryError(SendFailed error) : value_(std::move(error)) {}            // NOLINT

  const std::variant<SubscriptionNotFound, SendFailed>& value() const { return value_; }
  // "subscription not found: <id>", "failed to send query event: <reason>"
  std::string to_string() const;

 private:
  std::variant<SubscriptionNotFound, SendFailed> value_;
};

}  // namespace db_reactive

// The JSON forms, adjacently tagged with "kind" and "data". Written only: the front end never sends them.
template <>
struct json::Codec<db_reactive::DependencyTarget> {
  template <class Out>
  static void write(Out& out, const db_reactive::DependencyTarget& target) {
    out.begin_object();
    out.key("kind");
    out.string(target.kind == db_reactive::DependencyTarget::Kind::table ? "table" : "virtual_table");
    out.key("data");
    out.string(target.name);
    out.end_object();
  }
};

template <>
struct json::Codec<db_reactive::DependencyAnalysis> {
  template <class Out>
  static void write(Out& out, const db_reactive::DependencyAnalysis& analysis) {
    using Analysis = db_reactive::DependencyAnalysis;
    out.begin_object();
    out.key("kind");
    if (const auto* reactive = std::get_if<Analysis::Reactive>(&analysis.value)) {
      out.string("reactive");
      out.key("data");
      out.begin_object();
      out.key("targets");
      out.begin_array();
      for (const auto& target : reactive->targets) Codec<db_reactive::DependencyTarget>::write(out, target);
      out.end_array();
      out.end_object();
    } else {
      out.string("non_reactive");
      out.key("data");
      out.begin_object();
      out.key("reason");
      out.string(std::get<Analysis::NonReactive>(analysis.value).reason);
      out.end_object();
    }
    out.end_object();
  }
};

template <>
struct json::Codec<db_reactive::SubscriptionRegistration> {
  template <class Out>
  static void write(Out& out, const db_reactive::SubscriptionRegistration& registration) {
    out.begin_object();
    out.key("id");
    out.string(registration.id);
    out.key("analysis");
    Codec<db_reactive::DependencyAnalysis>::write(out, registration.analysis);
    out.end_object();
  }
};
