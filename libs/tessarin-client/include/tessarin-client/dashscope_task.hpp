#pragma once
// DashScope's task protocol: which models use it, and its run-task and finish-task frames.
#include <optional>
#include <string>
#include <string_view>

#include "tessarin-interface/listen_params.hpp"

namespace tessarin_client {

inline constexpr std::string_view kDashscopeDefaultStreamingModel = "qwen-audio-3.1-asr-flash-streaming";

// "qwen-audio-" ... "-asr-" ... "-streaming", case-sensitive.
bool is_dashscope_streaming_model(std::string_view model);
// The requested model when it is a task-protocol model, else the default one.
std::string dashscope_task_model(const tessarin_interface::ListenParams& params);
// The run-task frame; logs "dashscope_run_task_payload" with its size at debug level.
std::string dashscope_task_initial_message(std::string_view task_id, const tessarin_interface::ListenParams& params);
// The finish-task frame carrying the same task id.
std::string dashscope_task_finish_message(std::string_view task_id);

}  // namespace tessarin_client
