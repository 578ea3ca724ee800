#include "base/log.hpp"
#include "base/log_fields.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <fmt/format.h>

namespace base::log {
namespace {

class StderrSubscriber : public Subscriber {
 public:
  bool enabled(Level level, std::string_view) const override { return level >= Level::warn; }
  void on_event(const Event& event) override {
    std::string line = format_line(event);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
};

std::shared_ptr<Subscriber> default_subscriber() {
  static const auto instance = std::make_shared<StderrSubscriber>();
  return instance;
}

std::atomic<std::shared_ptr<Subscriber>>& current() {
  static std::atomic<std::shared_ptr<Subscriber>> slot{default_subscriber()};
  return slot;
}

bool needs_quotes(std::string_view text) {
  if (text.empty()) return true;
  for (char c : text) {
    if (c == ' ' || c == '"' || c == '=' || c == '\n' || c == '\t') return true;
  }
  return false;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::trace: return "TRACE";
    case Level::debug: return "DEBUG";
    case Level::info: return "INFO";
    case Level::warn: return "WARN";
    case Level::error: return "ERROR";
  }
  return "INFO";
}

std::string format_value(const FieldValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>) {
          if (!needs_quotes(v)) return v;
          std::string quoted = "\"";
          for (char c : v) {
            if (c == '"' || c == '\\') quoted.push_back('\\');
            if (c == '\n') { quoted += "\\n"; continue; }
            quoted.push_back(c);
          }
          quoted.push_back('"');
          return quoted;
        } else if constexpr (std::is_same_v<V, bool>) {
          return v ? "true" : "false";
        } else {
          return fmt::format("{}", v);
        }
      },
      value);
}

std::string format_line(const Event& event) {
  const auto seconds = std::chrono::system_clock::to_time_t(event.time);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(event.time.time_since_epoch()).count() % 1000000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
  std::string line = fmt::format("{}.{:06}Z {:>5} {}: ", stamp, micros, level_name(event.level), event.target);
  for (std::size_t i = 0; i < event.spans.size(); ++i) line += (i == 0 ? "" : ":") + event.spans[i];
  if (!event.spans.empty()) line += ": ";
  line += event.name;
  for (const auto& field : event.fields) {
    line += fmt::format(" {}={}", field.name, format_value(field.value));
  }
  return line;
}

std::shared_ptr<Subscriber> set_subscriber(std::shared_ptr<Subscriber> subscriber) {
  if (!subscriber) subscriber = default_subscriber();
  return current().exchange(std::move(subscriber));
}

namespace {
// The spans entered on this thread, innermost last.
thread_local std::vector<const Span*> entered_spans;

std::vector<std::string> current_span_names() {
  std::vector<std::string> names;
  names.reserve(entered_spans.size());
  for (const Span* span : entered_spans) names.push_back(span->name);
  return names;
}
}  // namespace

SpanGuard::SpanGuard(const Span& span) {
  if (std::find(entered_spans.begin(), entered_spans.end(), &span) != entered_spans.end()) return;
  entered_spans.push_back(&span);
  entered_ = true;
}

SpanGuard::~SpanGuard() {
  if (entered_) entered_spans.pop_back();
}

namespace {
// The event is only built when the subscriber wants it.
template <class Fields>
void deliver(Level level, std::string_view target, std::string_view name, Fields&& fields) {
  const auto subscriber = current().load();
  if (!subscriber->enabled(level, target)) return;
  subscriber->on_event(Event{level, std::string(target), std::string(name), std::vector<Field>(std::forward<Fields>(fields)),
                             std::chrono::system_clock::now(), current_span_names()});
}
}  // namespace

void emit(Level level, std::string_view target, std::string_view name, std::initializer_list<Field> fields) {
  deliver(level, target, name, fields);
}

void emit_fields(Level level, std::string_view target, std::string_view name, std::vector<Field> fields) {
  deliver(level, target, name, std::move(fields));
}

void CapturingSubscriber::on_event(const Event& event) {
  std::lock_guard lock(mutex_);
  events_.push_back(event);
}

std::vector<Event> CapturingSubscriber::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

bool CapturingSubscriber::contains(std::string_view name) const {
  std::lock_guard lock(mutex_);
  for (const auto& e : events_) {
    if (e.name == name) return true;
  }
  return false;
}

}  // namespace base::log
