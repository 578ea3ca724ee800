#include <onnx/session.hpp>
#include <onnx/test_models.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include <base/log.hpp>

#include "runtime.hpp"

namespace onnx {
namespace {

using testing::test_model;

struct Capture {
  std::shared_ptr<base::log::CapturingSubscriber> sink = std::make_shared<base::log::CapturingSubscriber>();
  std::shared_ptr<base::log::Subscriber> previous = base::log::set_subscriber(sink);
  ~Capture() { base::log::set_subscriber(previous); }
};

std::string field(const base::log::Event& e, std::string_view name) {
  for (const auto& f : e.fields) {
    if (f.name != name) continue;
    if (const auto* text = std::get_if<std::string>(&f.value)) return *text;
    return base::log::format_value(f.value);
  }
  return "<absent>";
}

TEST(RuntimeTest, TableSlotsAreTheOnesDeclared) {
  auto rt = ort::runtime();
  ASSERT_TRUE(rt) << rt.error().text();
  const auto& api = (*rt)->api;
  auto* status = api.CreateStatus(2, "probe text");
  EXPECT_EQ(api.GetErrorCode(status), 2);
  EXPECT_STREQ(api.GetErrorMessage(status), "probe text");
  api.ReleaseStatus(status);

  auto session = build_cpu_session(test_model("pair.onnx"));
  ASSERT_TRUE(session) << session.error().text();
  EXPECT_EQ(session->input_names(), (std::vector<std::string>{"x", "k"}));
  EXPECT_EQ(session->output_names(), (std::vector<std::string>{"y", "n"}));
}

TEST(RuntimeTest, MissingLibraryGivesTheLoaderText) {
  auto api = ort::open_runtime_library("/nonexistent/libonnxruntime.so.1");
  ASSERT_FALSE(api);
  EXPECT_EQ(api.error().kind, ModelLoadError::Kind::RuntimeFailure);
  EXPECT_TRUE(api.error().text().starts_with("ONNX Runtime library not loaded: /nonexistent/libonnxruntime.so.1"))
      << api.error().text();
}

TEST(RuntimeTest, ConcurrentFirstBuildsMakeOneEnvironment) {
  auto bytes = test_model("pair.onnx");
  std::vector<std::thread> threads;
  std::atomic<int> built{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] { built += build_cpu_session(bytes).has_value(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(built.load(), 8);
  EXPECT_EQ(ort::environments_created(), 1);
}

TEST(SessionTest, RunsByPositionAndByNameInAnyOrder) {
  auto session = build_cpu_session(test_model("pair.onnx"));
  ASSERT_TRUE(session);
  const std::vector<float> x{1, 2, 3};
  const std::vector<std::int64_t> k{4};
  auto check = [](const std::expected<Outputs, RunError>& out) {
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->names, (std::vector<std::string>{"y", "n"}));
    ASSERT_NE(out->find("y"), nullptr);
    EXPECT_EQ(out->find("y")->shape, (std::vector<std::int64_t>{3}));
    EXPECT_EQ(out->find("y")->values, (std::vector<float>{2, 4, 6}));
    EXPECT_TRUE(out->tensors[1].shape.empty());
    EXPECT_EQ(out->tensors[1].values, (std::vector<float>{4.5f}));
    EXPECT_EQ(out->find("z"), nullptr);
  };
  const std::vector<Input> positional{{{3}, std::span<const float>(x)}, {{}, std::span<const std::int64_t>(k)}};
  check(session->run(positional));
  const std::vector<NamedInput> named{{"k", {{}, std::span<const std::int64_t>(k)}}, {"x", {{3}, std::span<const float>(x)}}};
  check(session->run(named));
}

TEST(SessionTest, BadInputsAndForeignOutputsAreErrorsNotReads) {
  auto pair = build_cpu_session(test_model("pair.onnx"));
  auto ints = build_cpu_session(test_model("int_output.onnx"));
  ASSERT_TRUE(pair && ints);
  const std::vector<float> x{1, 2, 3};
  const std::vector<std::int64_t> k{4};
  struct Case {
    const char* what;
    ModelSession* session;
    std::vector<Input> inputs;
    const char* expected;  // part of the message
  } cases[] = {
      {"one input short", &*pair, {{{3}, std::span<const float>(x)}}, "the model takes 2 inputs, 1 given"},
      {"shape larger than the buffer", &*pair, {{{4}, std::span<const float>(x)}, {{}, std::span<const std::int64_t>(k)}},
       "input 0 holds 3 values, which does not match its shape"},
      {"int where float is declared", &*pair, {{{1}, std::span<const std::int64_t>(k)}, {{}, std::span<const std::int64_t>(k)}},
       ""},
      {"64-bit integer output", &*ints, {{{3}, std::span<const float>(x)}},
       "output y has element type 7, expected 32-bit float"},
  };
  for (auto& c : cases) {
    auto out = c.session->run(c.inputs);
    ASSERT_FALSE(out) << c.what;
    EXPECT_FALSE(out.error().message.empty()) << c.what;
    EXPECT_NE(out.error().message.find(c.expected), std::string::npos) << c.what << ": " << out.error().message;
  }
  // The session stays usable after a failed run.
  const std::vector<Input> good{{{3}, std::span<const float>(x)}, {{}, std::span<const std::int64_t>(k)}};
  EXPECT_TRUE(pair->run(good));
}

TEST(SessionTest, CorruptBytesGiveTheRuntimeTextAndNoLog) {
  Capture logs;
  const std::vector<std::byte> corrupt(64, std::byte{0x5a});
  auto session = build_cpu_session(corrupt);
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().kind, ModelLoadError::Kind::RuntimeFailure);
  EXPECT_NE(session.error().code, 0);
  EXPECT_EQ(session.error().text(), session.error().message);
  EXPECT_FALSE(session.error().message.empty());
  EXPECT_TRUE(logs.sink->events().empty());
}

TEST(SessionTest, AcceleratedFirstBuildFallsBackOnceWithAWarning) {
  const auto good = test_model("pair.onnx");
  const std::vector<std::byte> corrupt(64, std::byte{0x5a});
  const SessionAttempt failing = [](std::span<const std::byte>) -> std::expected<ModelSession, ModelLoadError> {
    return std::unexpected(ModelLoadError{ModelLoadError::Kind::RuntimeFailure, 1, "no accelerator here"});
  };
  const std::string corrupt_text = build_cpu_session(corrupt).error().text();
  struct Case {
    const char* what;
    const std::vector<std::byte>* bytes;
    const SessionAttempt* first;  // null: the default attempt
    bool built;
    std::size_t warnings;
    std::string error;
  } cases[] = {
      {"default attempt succeeds", &good, nullptr, true, 0, ""},
      {"first attempt fails", &good, &failing, true, 1, ""},
      {"both fail: the second error", &corrupt, &failing, false, 1, corrupt_text},
  };
  for (const auto& c : cases) {
    Capture logs;
    auto session = c.first ? build_onnx_session(*c.bytes, *c.first) : build_onnx_session(*c.bytes);
    EXPECT_EQ(session.has_value(), c.built) << c.what;
    if (!session) {
      EXPECT_EQ(session.error().text(), c.error) << c.what;
    }
    auto events = logs.sink->events();
    ASSERT_EQ(events.size(), c.warnings) << c.what;
    if (c.warnings) {
      EXPECT_EQ(events[0].level, base::log::Level::warn);
      EXPECT_EQ(events[0].target, "onnx");
      EXPECT_EQ(events[0].name, "accelerated session unavailable, falling back to CPU");
      EXPECT_EQ(field(events[0], "error"), "no accelerator here");
    }
  }
}

}  // namespace
}  // namespace onnx
