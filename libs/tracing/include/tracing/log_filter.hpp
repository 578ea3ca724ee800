#pragma once
// Which events are logged. A directive is a level ("info": every target) or "target=level" (targets
// that begin with `target`); the directive with the longest matching target decides, and an event
// that no directive matches is not logged. Levels: trace, debug, info, warn, error (any case); a
// directive enables its level and the more severe ones.
#include <base/log.hpp>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tracing {

// The variable holding the directives, comma-separated ("info,db=debug,host::bridge=trace").
inline constexpr const char* LOG_FILTER_ENV = "BREVANTO_LOG";
inline constexpr std::string_view DEFAULT_DIRECTIVES = "info";

// Fixed directives that keep two chatty libraries quiet whatever the variable says. The modules that
// wrap those libraries log under these targets.
inline constexpr std::string_view ONNX_RUNTIME_TARGET = "onnx_runtime";
inline constexpr std::string_view SEARCH_ENGINE_TARGET = "full_text_search";

class LogFilter {
 public:
  struct Directive {
    std::string target;  // empty: every target
    base::log::Level level;
  };

  // Fails with a description of the first directive that does not parse. Empty items are skipped,
  // so "" gives a filter with no directive.
  static std::expected<LogFilter, std::string> parse(std::string_view directives);

  // The variable's directives (or "info" when it is unset, not UTF-8, or any directive fails to
  // parse), then the fixed directives for the ONNX Runtime binding (warn) and the search engine (error).
  static LogFilter from_environment();

  // Adds a directive, replacing one for exactly the same target.
  void set(std::string target, base::log::Level level);

  bool enabled(base::log::Level level, std::string_view target) const;

  const std::vector<Directive>& directives() const { return directives_; }

 private:
  std::vector<Directive> directives_;  // longest target first
};

}  // namespace tracing
