#pragma once
// The logging facade every module writes through: an event name in snake_case, a level, a target
// (the module that logs) and named fields. A subscriber decides what is kept and where it goes; until
// one is installed, events at warn and above are written to standard error.
//
//   base::log::info("db", "pool_opened", {{"connections", 4}, {"path", path}});
//
// Never pass secrets as fields: the subscriber redacts known forms, but the caller is the first guard.
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace base::log {

enum class Level { trace, debug, info, warn, error };

std::string_view level_name(Level level);

using FieldValue = std::variant<std::string, std::int64_t, std::uint64_t, double, bool>;

struct Field {
  std::string name;
  FieldValue value;

  Field(std::string_view n, std::string_view v) : name(n), value(std::string(v)) {}
  Field(std::string_view n, const char* v) : name(n), value(std::string(v)) {}
  Field(std::string_view n, const std::string& v) : name(n), value(v) {}
  Field(std::string_view n, bool v) : name(n), value(v) {}
  Field(std::string_view n, double v) : name(n), value(v) {}
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
  Field(std::string_view n, I v) : name(n) {
    if constexpr (std::is_signed_v<I>) value = static_cast<std::int64_t>(v);
    else value = static_cast<std::uint64_t>(v);
  }
};

std::string format_value(const FieldValue& value);

struct Event {
  Level level;
  std::string target;
  std::string name;
  std::vector<Field> fields;
  std::chrono::system_clock::time_point time;
  std::vector<std::string> spans;  // the names of the spans entered where it was emitted, outermost first
};

// A named stretch of work (a session, a request). While it is entered on a thread, every event
// emitted there records its name. A task carries one across its suspensions with async::in_span.
struct Span {
  std::string name;
};

// Enters `span` on this thread until destroyed; guards nest, and entering a span that is already
// entered on the thread changes nothing. `span` must outlive the guard.
class SpanGuard {
 public:
  explicit SpanGuard(const Span& span);
  ~SpanGuard();
  SpanGuard(const SpanGuard&) = delete;
  SpanGuard& operator=(const SpanGuard&) = delete;

 private:
  bool entered_ = false;
};

// One line: "<time> <LEVEL> <target>: <name> key=value ..." (values with spaces are quoted); inside
// spans "<target>: <outer>:<inner>: <name> ...".
std::string format_line(const Event& event);

class Subscriber {
 public:
  virtual ~Subscriber() = default;
  // Cheap check made before the event is built.
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void on_event(const Event& event) = 0;
};

// Installs the process-wide subscriber (nullptr restores the standard-error default) and returns the
// previous one. Safe to call while other threads log.
std::shared_ptr<Subscriber> set_subscriber(std::shared_ptr<Subscriber> subscriber);

void emit(Level level, std::string_view target, std::string_view name, std::initializer_list<Field> fields = {});

inline void trace(std::string_view target, std::string_view name, std::initializer_list<Field> fields = {}) {
  emit(Level::trace, target, name, fields);
}
inline void debug(std::string_view target, std::string_view name, std::initializer_list<Field> fields = {}) {
  emit(Level::debug, target, name, fields);
}
inline void info(std::string_view target, std::string_view name, std::initializer_list<Field> fields = {}) {
  emit(Level::info, target, name, fields);
}
inline void warn(std::string_view target, std::string_view name, std::initializer_list<Field> fields = {}) {
  emit(Level::warn, target, name, fields);
}
inline void error(std::string_view target, std::string_view name, std::initializer_list<Field> fields = {}) {
  emit(Level::error, target, name, fields);
}

// A subscriber that keeps every event in memory; for tests that check what was logged.
class CapturingSubscriber : public Subscriber {
 public:
  bool enabled(Level, std::string_view) const override { return true; }
  void on_event(const Event& event) override;
  std::vector<Event> events() const;
  bool contains(std::string_view name) const;

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace base::log
