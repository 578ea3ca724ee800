#include "vaviroru2-core/local_server_progressive.hpp"

#include <async/span.hpp>
#include <base/log.hpp>
#include <tessarin-client/adapter/argmax/progressive.hpp>
#include <tessarin-client/adapter/whispercpp/batch.hpp>

namespace vaviroru2_core {

namespace {

constexpr std::string_view kArgmaxTarget = "vaviroru2_core::batch::progressive::argmax";
constexpr std::string_view kBootstrapTarget = "vaviroru2_core::batch::progressive::bootstrap";

async::Task<void> argmax_task(ProgressiveStartArgs args, BatchActorRef actor, StopReceiver stop) {
  base::log::info(kArgmaxTarget, "argmax progressive batch task: starting");
  auto starting = tessarin_client::argmax::start_argmax_progressive_batch(args.base_url, args.api_key, args.listen,
                                                                          args.file_path, std::nullopt);
  auto started = co_await std::move(starting);
  if (!started) {
    fail_progressive_start(actor, *args.start_notifier, args.provider, started.error(),
                           "argmax progressive batch task failed to start");
    co_return;
  }
  args.start_notifier->deliver(StartOutcome{});
  auto driving = drive_progressive_stream(std::move(*started), args.provider, "argmax progressive batch",
                                          std::move(stop), std::move(actor));
  co_await std::move(driving);
  base::log::info(kArgmaxTarget, "argmax progressive batch task exited");
}

async::Task<void> whispercpp_task(ProgressiveStartArgs args, BatchActorRef actor, StopReceiver stop) {
  base::log::info(kBootstrapTarget, "starting_whispercpp_batch_stream");
  auto opening = tessarin_client::whispercpp::whispercpp_open_batch_stream(args.base_url, args.listen, args.file_path);
  auto opened = co_await std::move(opening);
  if (!opened) {
    fail_progressive_start(actor, *args.start_notifier, args.provider, opened.error(),
                           "whispercpp progressive batch failed to start");
    co_return;
  }
  args.start_notifier->deliver(StartOutcome{});
  auto driving = drive_progressive_stream(std::move(*opened), args.provider, "whispercpp progressive batch",
                                          std::move(stop), std::move(actor));
  co_await std::move(driving);
}

}  // namespace

EngineStreamTask argmax_stream_task() {
  return [](ProgressiveStartArgs args, BatchActorRef actor, StopReceiver stop) {
    return async::in_span({"argmax_progressive_batch"}, argmax_task(std::move(args), std::move(actor), std::move(stop)));
  };
}

EngineStreamTask whispercpp_stream_task() {
  return [](ProgressiveStartArgs args, BatchActorRef actor, StopReceiver stop) {
    return async::in_span({"whispercpp_progressive_batch"},
                          whispercpp_task(std::move(args), std::move(actor), std::move(stop)));
  };
}

}  // namespace vaviroru2_core
