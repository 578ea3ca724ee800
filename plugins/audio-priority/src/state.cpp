#include "audio-priority-plugin/state.hpp"

#include <async/task.hpp>
#include <base/log.hpp>
#include <storage/atomic_write.hpp>
#include <storage/read_text.hpp>

#include <set>

namespace audio_priority_plugin {

AudioPriorityState::AudioPriorityState(std::filesystem::path directory) : path_(std::move(directory) / "audio.json") {}

std::vector<std::string> merge_priority_list(const std::vector<std::string>& stored,
                                             const std::vector<std::string>& submitted) {
  const std::set<std::string> wanted(submitted.begin(), submitted.end());
  std::vector<std::string> result;
  auto cursor = submitted.begin();
  for (const auto& id : stored) {
    if (wanted.empty() || !wanted.contains(id)) {
      result.push_back(id);
    } else if (cursor != submitted.end()) {
      result.push_back(*cursor++);
    }
  }
  result.insert(result.end(), cursor, submitted.end());
  return result;
}

std::string serialize_priority_state(const PriorityState& state) { return json::to_text(state, {.pretty = true}); }

std::expected<PriorityState, AudioPriorityError> read_priority_file(const std::filesystem::path& path) {
  auto text = storage::read_text_file(path);
  if (!text) return std::unexpected(AudioPriorityError::state("read: " + text.error().message));
  if (!*text) return PriorityState{};
  auto state = json::from_text<PriorityState>(**text);
  if (!state) return std::unexpected(AudioPriorityError::state("parse: " + state.error().to_string()));
  return std::move(*state);
}

std::expected<void, AudioPriorityError> write_priority_file(const std::filesystem::path& path,
                                                            const PriorityState& state) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return std::unexpected(AudioPriorityError::state("create dir: " + error.message()));
  if (auto written = storage::write_file_atomic(path, serialize_priority_state(state)); !written) {
    return std::unexpected(AudioPriorityError::io(written.error().message));
  }
  base::log::debug("audio_priority::state", "Saved audio priority state to " + path.string());
  return {};
}

namespace {

template <class F>
async::Task<std::invoke_result_t<F&>> on_blocking_pool(F f) {
  try {
    auto job = std::move(f);
    co_return co_await async::run_blocking(std::move(job));
  } catch (...) {
    using R = std::invoke_result_t<F&>;
    co_return R(std::unexpected(AudioPriorityError::state("read: background task failed")));
  }
}

}  // namespace

async::Task<std::expected<PriorityState, AudioPriorityError>> AudioPriorityState::load() const {
  auto lock = lock_;
  auto hold = co_await lock->read();
  auto path = path_;
  auto read = [path] { return read_priority_file(path); };
  co_return co_await on_blocking_pool(std::move(read));
}

async::Task<std::expected<void, AudioPriorityError>> AudioPriorityState::save(PriorityState state) const {
  auto lock = lock_;
  auto hold = co_await lock->write();
  auto path = path_;
  auto write = [path, state = std::move(state)] { return write_priority_file(path, state); };
  co_return co_await on_blocking_pool(std::move(write));
}

async::Task<std::expected<void, AudioPriorityError>> AudioPriorityState::update(PriorityList which,
                                                                                std::vector<std::string> submitted) const {
  auto lock = lock_;
  auto hold = co_await lock->write();
  auto path = path_;
  auto merge = [path, which, submitted = std::move(submitted)]() -> std::expected<void, AudioPriorityError> {
    auto state = read_priority_file(path);
    if (!state) return std::unexpected(state.error());
    auto& list = which == PriorityList::input ? state->input_priorities : state->output_priorities;
    list = merge_priority_list(list, submitted);
    return write_priority_file(path, *state);
  };
  co_return co_await on_blocking_pool(std::move(merge));
}

}  // namespace audio_priority_plugin
