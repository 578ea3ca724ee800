#include "tracing/log_filter.hpp"

#include <test-support/scoped_env.hpp>

#include <gtest/gtest.h>

namespace tracing {
namespace {

using base::log::Level;

TEST(LogFilter, LongestMatchingTargetDecides) {
  const auto filter = LogFilter::parse(" warn , db=debug,db::pool=ERROR,, host::bridge = trace ");
  ASSERT_TRUE(filter) << filter.error();
  struct {
    Level level;
    const char* target;
    bool enabled;
  } cases[] = {
      {Level::info, "platform", false}, {Level::warn, "platform", true},  {Level::debug, "db", true},
      {Level::trace, "db", false},      {Level::debug, "dbx", true},      {Level::warn, "db::pool", false},
      {Level::error, "db::pool", true}, {Level::trace, "host::bridge::ws", true}, {Level::debug, "host", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filter->enabled(c.level, c.target), c.enabled) << c.target << " " << base::log::level_name(c.level);
  }
}

TEST(LogFilter, RejectsMalformedDirectives) {
  for (const char* bad : {"verbose", "db=", "=info", "db=loud", "a b=info", "db=info=x", "db[span]=info"}) {
    EXPECT_FALSE(LogFilter::parse(bad)) << bad;
  }
  const auto empty = LogFilter::parse("");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->enabled(Level::error, "anything"));
}

TEST(LogFilter, EnvironmentWithFixedDirectives) {
  const std::string onnx(ONNX_RUNTIME_TARGET), search(SEARCH_ENGINE_TARGET);
  struct {
    std::optional<std::string> value;
    Level level;
    std::string target;
    bool enabled;
  } cases[] = {
      // unset: info everywhere, but the two libraries are kept quieter
      {std::nullopt, Level::info, "db", true},
      {std::nullopt, Level::debug, "db", false},
      {std::nullopt, Level::info, onnx, false},
      {std::nullopt, Level::warn, onnx, true},
      {std::nullopt, Level::warn, search, false},
      {std::nullopt, Level::error, search, true},
      // debug everywhere, same exceptions
      {"debug", Level::debug, "db", true},
      {"debug", Level::info, onnx, false},
      // the variable cannot loosen the fixed directive for exactly that target, but can below it
      {onnx + "=debug", Level::info, onnx, false},
      {onnx + "::session=debug", Level::debug, onnx + "::session", true},
      // one bad directive discards the whole variable; so does text that is not UTF-8
      {"debug,db=noisy", Level::debug, "db", false},
      {"debug,db=noisy", Level::info, "db", true},
      {"debug\xff", Level::debug, "db", false},
      // empty: only the fixed directives
      {"", Level::error, "db", false},
      {"", Level::warn, onnx, true},
      {"", Level::error, search, true},
  };
  for (const auto& c : cases) {
    test_support::ScopedEnv env;
    if (c.value) env.set(LOG_FILTER_ENV, *c.value);
    else env.unset(LOG_FILTER_ENV);
    EXPECT_EQ(LogFilter::from_environment().enabled(c.level, c.target), c.enabled)
        << (c.value ? *c.value : "<unset>") << " " << c.target << " " << base::log::level_name(c.level);
  }
}

}  // namespace
}  // namespace tracing
