#include <gtest/gtest.h>

#include <actor/registry.hpp>
#include <async/testing.hpp>
#include <supervisor/dynamic_supervisor.hpp>

#include "fixtures.hpp"

namespace supervisor_test {
namespace {

using supervisor::RestartPolicy;

// --- restart policy -------------------------------------------------------------------------------

struct PolicyCase {
  std::string label;
  RestartPolicy policy;
  bool failure;  // else an orderly stop
  bool restarted;
};

class RestartPolicyCase : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(RestartPolicyCase, DecidesWhetherAnEndedChildComesBack) {
  async::testing::run_paused([](PolicyCase c) -> async::Task<void> {
    supervisor::DynamicSupervisorOptions options{1, 60s, std::nullopt, 5};
    auto [sup, journal] = co_await spawn_watched(options);
    WorkerArgs args;
    EXPECT_TRUE((co_await supervisor::spawn_child(sup, worker_spec("w", args, c.policy))).has_value());
    auto worker = actor::where_is<WorkerMsg>("w");
    (void)worker->cast(c.failure ? WorkerMsg{Crash{}} : WorkerMsg{Quit{}});
    co_await async::sleep(1s);

    EXPECT_EQ(args.stats->count(), c.restarted ? 2 : 1);
    EXPECT_EQ(actor::where_is("w").has_value(), c.restarted);
    if (!c.restarted) {
      // The entry left the map: with max_children 1 a new spawn fits.
      EXPECT_TRUE((co_await supervisor::spawn_child(sup, worker_spec("w", args, c.policy))).has_value());
    }
    EXPECT_FALSE(sup.is_stopped());
  }(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(DynamicSupervisor, RestartPolicyCase,
                         ::testing::Values(PolicyCase{"always_after_stop", RestartPolicy::Always, false, true},
                                           PolicyCase{"always_after_failure", RestartPolicy::Always, true, true},
                                           PolicyCase{"on_failure_after_stop", RestartPolicy::OnFailure, false, false},
                                           PolicyCase{"on_failure_after_failure", RestartPolicy::OnFailure, true, true},
                                           PolicyCase{"never_after_stop", RestartPolicy::Never, false, false},
                                           PolicyCase{"never_after_failure", RestartPolicy::Never, true, false}),
                         [](const auto& info) { return info.param.label; });

// --- how the supervisor itself fails ------------------------------------------------------------------

struct FailureCase {
  std::string label;
  supervisor::DynamicSupervisorOptions options;
  std::function<supervisor::ChildSpec(WorkerArgs&)> spec;
  int starts;  // of the child, before the supervisor gave up
  std::string failure;
};

class SupervisorFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SupervisorFailure, EndsTheSupervisorWithTheError) {
  async::testing::run_paused([](FailureCase c) -> async::Task<void> {
    const auto began = async::Clock::global().now();
    auto watched = co_await spawn_watched(c.options);
    WorkerArgs args;
    auto spawned = co_await supervisor::spawn_child(watched.supervisor, c.spec(args));
    EXPECT_TRUE(spawned.has_value());  // an initial spawn is never counted as a restart
    auto notices = co_await end_of(watched);

    EXPECT_EQ(args.stats->count(), c.starts);
    EXPECT_EQ(notices, std::vector<std::string>{"failed " + c.failure});
    EXPECT_LT(async::Clock::global().now() - began, 60s);
  }(GetParam()));
}

supervisor::ChildSpec always_failing(WorkerArgs& args) {
  args.failing_starts = 1000;
  return worker_spec("w", args);
}

INSTANTIATE_TEST_SUITE_P(
    DynamicSupervisor, SupervisorFailure,
    ::testing::Values(
        // 1 start + 50 restarts; the 51st restart inside the window is refused.
        FailureCase{"meltdown_at_51st_restart", root_options(), always_failing, 51, "Meltdown: max_restarts exceeded"},
        FailureCase{"max_restarts_zero", {10, 60s, 30s, 0}, always_failing, 1, "Meltdown: max_restarts exceeded"},
        FailureCase{"restart_spawn_fails", root_options(),
                    [](WorkerArgs& args) {
                      args.failing_starts = 1;
                      args.refuse_later_starts = true;
                      return worker_spec("w", args);
                    },
                    2, "Meltdown: spawn failed for 'w': actor 'w' failed to start: refused"}),
    [](const auto& info) { return info.param.label; });

TEST(DynamicSupervisor, LinkedActorWithoutANameFailsTheSupervisor) {
  async::testing::run_paused([]() -> async::Task<void> {
    auto watched = co_await spawn_watched(root_options());
    std::optional<actor::ActorCell> unnamed;
    supervisor::ChildSpec spec;
    spec.id = "anon";
    spec.spawn_fn = [&unnamed](actor::ActorCell parent,
                               std::string) -> async::Task<std::expected<actor::ActorCell, actor::SpawnError>> {
      WorkerArgs args;
      auto spawned = co_await actor::spawn_linked(std::nullopt, Worker{}, std::move(args), parent);
      unnamed = spawned->actor;
      co_return *unnamed;
    };
    EXPECT_TRUE((co_await supervisor::spawn_child(watched.supervisor, spec)).has_value());
    unnamed->stop();
    auto notices = co_await end_of(watched);
    EXPECT_EQ(notices,
              std::vector<std::string>{"failed Child '" + unnamed->id().to_string() + "' does not have a name set"});
  }());
}

// --- restart timing ----------------------------------------------------------------------------------

struct BackoffCase {
  std::string label;
  std::optional<async::Duration> backoff;
  async::Duration gap;  // from the failure to the restarted child's start
};

class Backoff : public ::testing::TestWithParam<BackoffCase> {};

TEST_P(Backoff, IsTruncatedToWholeMillisecondsAndFollowedByTheRestartPause) {
  async::testing::run_paused([](BackoffCase c) -> async::Task<void> {
    auto [sup, journal] = co_await spawn_watched(root_options());
    WorkerArgs args{.failing_starts = 1};
    auto spec = worker_spec("w", args);
    spec.backoff_fn = [c](const std::string&, std::uint32_t, async::TimePoint, std::optional<async::Duration>) {
      return c.backoff;
    };
    (void)co_await supervisor::spawn_child(sup, spec);
    co_await async::sleep(5s);
    auto starts = args.stats->starts();
    EXPECT_EQ(starts.size(), 2u);
    if (starts.size() == 2) {
      EXPECT_EQ(starts[1] - starts[0], c.gap);
    }
  }(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(
    DynamicSupervisor, Backoff,
    ::testing::Values(BackoffCase{"fraction_dropped", std::chrono::microseconds(1'999'900), 1999ms + 10ms},
                      BackoffCase{"zero", async::Duration::zero(), 10ms}, BackoffCase{"none", std::nullopt, 10ms}),
    [](const auto& info) { return info.param.label; });

TEST(DynamicSupervisor, FailureCountGrowsAcrossRestartsUntilAQuietSpellResetsIt) {
  async::testing::run_paused([]() -> async::Task<void> {
    auto [sup, journal] = co_await spawn_watched(root_options());
    WorkerArgs args{.failing_starts = 5};
    auto spec = worker_spec("w", args);
    spec.failure_reset_after = 5s;
    auto counts = std::make_shared<std::vector<std::uint32_t>>();
    spec.backoff_fn = [counts](const std::string& id, std::uint32_t count, async::TimePoint,
                               std::optional<async::Duration> reset_after) -> std::optional<async::Duration> {
      EXPECT_EQ(id, "w");
      EXPECT_EQ(reset_after, std::optional<async::Duration>(5s));
      counts->push_back(count);
      if (count < 3) return 1s;
      return 6s;  // the next failure comes more than 5 s after this one
    };
    (void)co_await supervisor::spawn_child(sup, spec);
    co_await async::sleep(30s);
    EXPECT_EQ(*counts, (std::vector<std::uint32_t>{1, 2, 3, 1, 2}));
    EXPECT_EQ(args.stats->count(), 6);
  }());
}

struct QuietCase {
  std::string label;
  std::optional<async::Duration> quiet_period;
  int starts;
  bool survives;
};

class QuietPeriod : public ::testing::TestWithParam<QuietCase> {};

// Restarts 30 s apart with room for one restart in a 60 s window: only the quiet period keeps the
// count from growing.
TEST_P(QuietPeriod, ClearsTheRestartLogWhenTheLastRestartIsOldEnough) {
  async::testing::run_paused([](QuietCase c) -> async::Task<void> {
    supervisor::DynamicSupervisorOptions options{10, 60s, c.quiet_period, 1};
    auto [sup, journal] = co_await spawn_watched(options);
    WorkerArgs args{.failing_starts = 3};
    auto spec = worker_spec("w", args);
    spec.backoff_fn = [](const std::string&, std::uint32_t, async::TimePoint, std::optional<async::Duration>) {
      return std::optional<async::Duration>(30s);
    };
    (void)co_await supervisor::spawn_child(sup, spec);
    co_await async::sleep(200s);
    EXPECT_EQ(args.stats->count(), c.starts);
    EXPECT_EQ(sup.is_stopped(), !c.survives);
  }(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(DynamicSupervisor, QuietPeriod,
                         ::testing::Values(QuietCase{"quiet_30s", 30s, 4, true},
                                           QuietCase{"no_quiet_period", std::nullopt, 2, false}),
                         [](const auto& info) { return info.param.label; });

// --- generations: restarts scheduled before a terminate or an explicit spawn are dropped ------------------

struct StaleCase {
  std::string label;
  bool respawn;  // else terminate
  int starts;
  bool child_live;
};

class StaleRestart : public ::testing::TestWithParam<StaleCase> {};

TEST_P(StaleRestart, IsDroppedWhenItArrives) {
  async::testing::run_paused([](StaleCase c) -> async::Task<void> {
    auto [sup, journal] = co_await spawn_watched(root_options());
    WorkerArgs args{.failing_starts = 1};
    auto spec = worker_spec("w", args);
    spec.backoff_fn = [](const std::string&, std::uint32_t, async::TimePoint, std::optional<async::Duration>) {
      return std::optional<async::Duration>(5s);
    };
    (void)co_await supervisor::spawn_child(sup, spec);  // fails at once; restart due in 5 s
    co_await async::sleep(1s);
    auto action = c.respawn ? co_await supervisor::spawn_child(sup, worker_spec("w", args))
                            : co_await supervisor::terminate_child(sup, "w");
    EXPECT_TRUE(action.has_value());
    co_await async::sleep(10s);

    EXPECT_EQ(args.stats->count(), c.starts);
    EXPECT_EQ(actor::where_is("w").has_value(), c.child_live);
    EXPECT_FALSE(sup.is_stopped());  // a restart of a live name would have failed it
  }(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(DynamicSupervisor, StaleRestart,
                         ::testing::Values(StaleCase{"after_terminate", false, 1, false},
                                           StaleCase{"after_explicit_spawn", true, 2, true}),
                         [](const auto& info) { return info.param.label; });

// --- requests ----------------------------------------------------------------------------------------

TEST(DynamicSupervisor, TerminateChildKillsWithoutRestartAndAcknowledgesUnknownIds) {
  async::testing::run_paused([]() -> async::Task<void> {
    auto [sup, journal] = co_await spawn_watched(root_options());
    WorkerArgs args;
    (void)co_await supervisor::spawn_child(sup, worker_spec("w", args, RestartPolicy::Always));
    auto child = actor::where_is("w");

    EXPECT_TRUE((co_await supervisor::terminate_child(sup, "w")).has_value());
    co_await child->wait();
    EXPECT_TRUE((co_await supervisor::terminate_child(sup, "nobody")).has_value());
    co_await async::sleep(5s);
    EXPECT_EQ(args.stats->count(), 1);
    EXPECT_FALSE(actor::where_is("w").has_value());
  }());
}

TEST(DynamicSupervisor, SpawnChildRepliesWithTheRefusalAndKeepsRunning) {
  async::testing::run_paused([]() -> async::Task<void> {
    supervisor::DynamicSupervisorOptions options{2, 60s, 30s, 0};
    auto [sup, journal] = co_await spawn_watched(options);
    WorkerArgs args;
    EXPECT_TRUE((co_await supervisor::spawn_child(sup, worker_spec("a", args))).has_value());
    auto first_a = actor::where_is("a");

    auto again = co_await supervisor::spawn_child(sup, worker_spec("a", args));
    EXPECT_EQ(again.error().to_string(), "Meltdown: spawn failed for 'a': actor name 'a' is already registered");
    EXPECT_NE(again.error().get<supervisor::SupervisorError>(), nullptr);
    EXPECT_TRUE(actor::where_is("a") == first_a);  // the old child stays

    WorkerArgs refusing{.refuse_later_starts = true};
    (void)refusing.stats->add_start();  // counts as the first start, so the spawn below is refused
    auto refused = co_await supervisor::spawn_child(sup, worker_spec("b", refusing));
    EXPECT_EQ(refused.error().to_string(), "Meltdown: spawn failed for 'b': actor 'b' failed to start: refused");

    EXPECT_TRUE((co_await supervisor::spawn_child(sup, worker_spec("c", args))).has_value());
    auto over = co_await supervisor::spawn_child(sup, worker_spec("d", args));
    EXPECT_EQ(over.error().to_string(), "Max children exceeded");
    EXPECT_FALSE(sup.is_stopped());

    // A supervisor that has stopped cannot be reached.
    (void)co_await sup.stop_and_wait(std::nullopt, std::nullopt);
    auto unreachable = co_await supervisor::spawn_child(sup, worker_spec("e", args));
    auto* messaging = unreachable.error().get<actor::MessagingError>();
    EXPECT_TRUE(messaging && messaging->kind == actor::MessagingError::Kind::send_failed);
    auto terminate = co_await supervisor::terminate_child(sup, "a");
    EXPECT_FALSE(terminate.has_value());
  }());
}

}  // namespace
}  // namespace supervisor_test
