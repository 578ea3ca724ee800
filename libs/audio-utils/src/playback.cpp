#include "audio-utils/playback.hpp"

#include <base/log.hpp>

#include <algorithm>

namespace audio_utils {

void Player::stop() {
  stopped_.store(true);
  std::lock_guard lock(mutex_);
  sources_.clear();
}

void Player::append(SoundFrames frames, bool loop) {
  if (!frames || frames->empty()) return;
  std::lock_guard lock(mutex_);
  sources_.push_back(Source{std::move(frames), loop});
}

std::size_t Player::queued() const {
  std::lock_guard lock(mutex_);
  return sources_.size();
}

bool Player::mix_into(std::span<float> out, std::size_t channels) {
  if (stopped_.load()) return false;
  const float volume = volume_.load();
  std::lock_guard lock(mutex_);
  std::size_t at = 0;
  while (at < out.size() && !sources_.empty()) {
    auto& source = sources_.front();
    const auto& frames = *source.frames;
    const std::size_t n = std::min(out.size() - at, frames.size() - source.position);
    for (std::size_t i = 0; i < n; ++i) out[at + i] += frames[source.position + i] * volume;
    at += n;
    source.position += n;
    if (source.position == frames.size()) {
      if (source.loop) {
        source.position = 0;
      } else {
        sources_.pop_front();
      }
    }
  }
  (void)channels;
  return !sources_.empty();
}

std::shared_ptr<Player> Mixer::add_player() {
  auto player = std::make_shared<Player>();
  std::lock_guard lock(mutex_);
  players_.push_back(player);
  return player;
}

void Mixer::mix(std::span<float> out) {
  std::fill(out.begin(), out.end(), 0.0f);
  std::lock_guard lock(mutex_);
  // A finished player stays registered only while someone still holds it.
  std::erase_if(players_, [&](const std::shared_ptr<Player>& player) {
    const bool playing = player->mix_into(out, channels_);
    return !playing && player.use_count() == 1;
  });
  for (float& sample : out) sample = std::clamp(sample, -1.0f, 1.0f);
}

bool is_null_device_name(std::string_view name) {
  const auto first = name.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return false;
  name = name.substr(first, name.find_last_not_of(" \t\r\n\f\v") - first + 1);
  name = name.substr(0, name.find_first_of(":,"));
  return name == "null" || name == "dummy";
}

std::expected<std::unique_ptr<OutputStream>, std::string> open_output_stream(OutputHost& host) {
  std::string first_error;
  if (auto device = host.default_output_device(); !device) {
    first_error = device.error();
  } else if (auto stream = host.open(*device); stream) {
    return stream;
  } else {
    first_error = stream.error();
  }
  auto devices = host.output_devices();
  if (!devices) {
    base::log::warn("audio_utils::playback", "error getting list of output devices", {{"error", devices.error()}});
    return std::unexpected(first_error);
  }
  for (const auto& device : *devices) {
    if (device.id && is_null_device_name(*device.id)) continue;
    if (!device.description_readable || is_null_device_name(device.display_name)) continue;
    if (!device.driver || is_null_device_name(*device.driver)) continue;
    if (auto stream = host.open(device)) return stream;
  }
  return std::unexpected(first_error);
}

}  // namespace audio_utils
