#include "tessarin-client/dashscope_task.hpp"

#include <nlohmann/json.hpp>

#include "base/log.hpp"

namespace tessarin_client {

bool is_dashscope_streaming_model(std::string_view model) {
  return model.size() >= 11 && model.starts_with("qwen-audio-") && model.find("-asr-") != std::string_view::npos &&
         model.ends_with("-streaming");
}

std::string dashscope_task_model(const tessarin_interface::ListenParams& params) {
  return params.model && is_dashscope_streaming_model(*params.model) ? *params.model
                                                                      : std::string(kDashscopeDefaultStreamingModel);
}

std::string dashscope_task_initial_message(std::string_view task_id, const tessarin_interface::ListenParams& params) {
  const std::string model = dashscope_task_model(params);
  nlohmann::ordered_json message = {
      {"header", {{"action", "run-task"}, {"task_id", task_id}, {"streaming", "duplex"}}},
      {"payload",
       {{"task_group", "audio"},
        {"task", "asr"},
        {"function", "recognition"},
        {"model", model},
        {"parameters", {{"format", "pcm"}, {"sample_rate", params.sample_rate == 0 ? 16000u : params.sample_rate}}},
        {"input", nlohmann::ordered_json::object()}}}};
  std::string text = message.dump();
  base::log::emit(base::log::Level::debug, "tessarin_client", "dashscope_run_task_payload",
                  {{"corvane.payload.size_bytes", text.size()}});
  return text;
}

std::string dashscope_task_finish_message(std::string_view task_id) {
  nlohmann::ordered_json message = {
      {"header", {{"action", "finish-task"}, {"task_id", task_id}, {"streaming", "duplex"}}},
      {"payload", {{"input", nlohmann::ordered_json::object()}}}};
  return message.dump();
}

}  // namespace tessarin_client
