#pragma once
// The user's device orders in "audio.json" of the global base directory. Every get and save reads the
// file afresh; a save replaces it atomically (flushed temporary file, rename, flushed directory) under
// the exclusive hold of a reader-writer lock, so an interrupted save leaves the old file whole.
#include <audio-device/device.hpp>
#include <async/core.hpp>
#include <async/rw_lock.hpp>
#include <json/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace audio_priority_plugin {

struct StoredDevice {
  std::string uid;
  std::string name;
  bool is_input = false;
  std::uint64_t last_seen = 0;
  bool operator==(const StoredDevice&) const = default;
};

struct PriorityState {
  std::vector<std::string> input_priorities;
  std::vector<std::string> output_priorities;
  std::vector<std::string> hidden_inputs;
  std::vector<std::string> hidden_outputs;
  std::vector<StoredDevice> known_devices;
  bool operator==(const PriorityState&) const = default;
};

constexpr auto json_schema(json::tag<StoredDevice>) {
  return json::record<StoredDevice>("StoredDevice", json::field("uid", &StoredDevice::uid),
                                    json::field("name", &StoredDevice::name),
                                    json::field("is_input", &StoredDevice::is_input),
                                    json::field("last_seen", &StoredDevice::last_seen));
}

constexpr auto json_schema(json::tag<PriorityState>) {
  return json::record<PriorityState>(
      "PriorityState", json::field("input_priorities", &PriorityState::input_priorities).or_default(),
      json::field("output_priorities", &PriorityState::output_priorities).or_default(),
      json::field("hidden_inputs", &PriorityState::hidden_inputs).or_default(),
      json::field("hidden_outputs", &PriorityState::hidden_outputs).or_default(),
      json::field("known_devices", &PriorityState::known_devices).or_default());
}

class AudioPriorityError {
 public:
  enum class Kind { Device, Io, Json, State };
  static AudioPriorityError device(const audio_device::AudioDeviceError& e) { return {Kind::Device, e.to_string()}; }
  static AudioPriorityError io(std::string text) { return {Kind::Io, std::move(text)}; }
  static AudioPriorityError json(std::string text) { return {Kind::Json, std::move(text)}; }
  static AudioPriorityError state(std::string message) { return {Kind::State, "state: " + message}; }
  Kind kind() const { return kind_; }
  const std::string& to_string() const { return text_; }

 private:
  AudioPriorityError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

enum class PriorityList { input, output };

class AudioPriorityState {
 public:
  explicit AudioPriorityState(std::filesystem::path directory);
  const std::filesystem::path& path() const { return path_; }

  async::Task<std::expected<PriorityState, AudioPriorityError>> load() const;
  async::Task<std::expected<void, AudioPriorityError>> save(PriorityState state) const;
  // Read, merge into the chosen list, write: one exclusive hold for the whole sequence.
  async::Task<std::expected<void, AudioPriorityError>> update(PriorityList which,
                                                               std::vector<std::string> submitted) const;

 private:
  std::filesystem::path path_;
  std::shared_ptr<async::RwLock> lock_ = std::make_shared<async::RwLock>();
};

// Stored ids that were resubmitted give their positions, in order, to the submitted ids; the others
// keep theirs; the rest of the submitted ids go to the end.
std::vector<std::string> merge_priority_list(const std::vector<std::string>& stored,
                                             const std::vector<std::string>& submitted);

// The file's text: two-space indentation, declared key order, no line break at the end.
std::string serialize_priority_state(const PriorityState& state);
// A missing file is the empty record; a bad one a "state: read: ..." or "state: parse: ..." error.
std::expected<PriorityState, AudioPriorityError> read_priority_file(const std::filesystem::path& path);
std::expected<void, AudioPriorityError> write_priority_file(const std::filesystem::path& path,
                                                            const PriorityState& state);

}  // namespace audio_priority_plugin
