#include <gtest/gtest.h>

#include <actor/registry.hpp>
#include <actor/spawn.hpp>
#include <async/testing.hpp>

#include "probe.hpp"

namespace actor_test {
namespace {

TEST(Actor, NamesAreUniqueAmongLivingActorsAndFreedAtTheEnd) {
  async::testing::run_paused([]() -> async::Task<void> {
    auto first = co_await spawn_probe("unique");
    auto second = co_await spawn_probe("unique");
    EXPECT_FALSE(second.has_value());
    if (!second) {
      EXPECT_EQ(second.error().to_string(), "actor name 'unique' is already registered");
    }

    auto found = actor::where_is("unique");
    EXPECT_TRUE(found && found->id() == first->actor.id());
    EXPECT_TRUE(actor::where_is<ProbeMsg>("unique").has_value());
    EXPECT_FALSE(actor::where_is<std::monostate>("unique").has_value());  // another message type

    (void)co_await first->actor.stop_and_wait(std::nullopt, std::nullopt);
    EXPECT_FALSE(actor::where_is("unique").has_value());
    EXPECT_EQ(first->actor.name(), std::optional<std::string>("unique"));  // the cell keeps it
    auto third = co_await spawn_probe("unique");
    EXPECT_TRUE(third.has_value());
  }());
}

}  // namespace
}  // namespace actor_test
