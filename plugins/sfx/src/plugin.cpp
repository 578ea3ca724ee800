#include "sfx-plugin/plugin.hpp"

#include <audio-utils/sound.hpp>
#include <host/call.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

extern "C" {
extern const std::uint8_t sfx_start_recording[], sfx_start_recording_end[];
extern const std::uint8_t sfx_stop_recording[], sfx_stop_recording_end[];
extern const std::uint8_t sfx_bgm[], sfx_bgm_end[];
}

namespace sfx_plugin {
namespace {

struct Stop {};
struct SetVolume {
  float volume;
};
using SfxCommand = std::variant<Stop, SetVolume>;

// An unbounded channel with one sending end: dropping the sender disconnects the receiver.
struct ChannelState {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<SfxCommand> queue;
  bool disconnected = false;
};

class Sender {
 public:
  explicit Sender(std::shared_ptr<ChannelState> state) : state_(std::move(state)) {}
  ~Sender() {
    {
      std::lock_guard lock(state_->mutex);
      state_->disconnected = true;
    }
    state_->wake.notify_all();
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  void send(SfxCommand command) {
    {
      std::lock_guard lock(state_->mutex);
      state_->queue.push_back(command);
    }
    state_->wake.notify_all();
  }

 private:
  std::shared_ptr<ChannelState> state_;
};

struct Registry {
  std::mutex mutex;
  std::map<AppSounds, std::unique_ptr<Sender>> players;
  OutputOpener opener = [] { return audio_utils::open_output_stream(); };
};

Registry& registry() {
  static Registry instance;
  return instance;
}

void run_player(std::shared_ptr<ChannelState> channel, SoundSpec spec, OutputOpener opener) {
  auto output = opener();
  if (!output) return;
  auto frames = audio_utils::decode_sound(spec.bytes, (*output)->sample_rate(), (*output)->channels());
  if (!frames) return;
  auto player = (*output)->mixer().add_player();
  player->set_volume(spec.default_volume);
  player->append(*frames, spec.loops);
  std::unique_lock lock(channel->mutex);
  for (;;) {
    const bool woken = channel->wake.wait_for(lock, std::chrono::milliseconds(100),
                                              [&] { return !channel->queue.empty() || channel->disconnected; });
    if (!channel->queue.empty()) {
      auto command = channel->queue.front();
      channel->queue.pop_front();
      if (std::holds_alternative<Stop>(command)) {
        player->stop();
        break;
      }
      player->set_volume(std::get<SetVolume>(command).volume);
      continue;
    }
    if (channel->disconnected) break;
    if (!woken && !spec.loops && player->queued() == 0) break;
  }
  lock.unlock();
  player->stop();
  output->reset();
}

}  // namespace

SoundSpec sound_spec(AppSounds sound) {
  switch (sound) {
    case AppSounds::StartRecording:
      return {{sfx_start_recording, sfx_start_recording_end}, 1.0f, false};
    case AppSounds::StopRecording:
      return {{sfx_stop_recording, sfx_stop_recording_end}, 1.0f, false};
    case AppSounds::BGM:
      return {{sfx_bgm, sfx_bgm_end}, 0.2f, true};
  }
  return {};
}

void stop(AppSounds sound) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto found = r.players.find(sound);
  if (found == r.players.end()) return;
  found->second->send(Stop{});
  r.players.erase(found);
}

void play(AppSounds sound) {
  stop(sound);
  const auto spec = sound_spec(sound);
  auto channel = std::make_shared<ChannelState>();
  OutputOpener opener;
  {
    std::lock_guard lock(registry().mutex);
    opener = registry().opener;
  }
  try {
    std::thread(run_player, channel, spec, std::move(opener)).detach();
  } catch (const std::system_error&) {
    return;  // no thread: nothing plays, and there is no error to give the caller
  }
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.players[sound] = std::make_unique<Sender>(channel);
}

void set_volume(AppSounds sound, float volume) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto found = r.players.find(sound); found != r.players.end()) found->second->send(SetVolume{volume});
}

void set_output_opener(OutputOpener opener) {
  std::lock_guard lock(registry().mutex);
  registry().opener = std::move(opener);
}

host::Plugin init_sfx_plugin() {
  host::Plugin plugin;
  plugin.name = "sfx";
  plugin.commands
      .add("play", {"sfx"},
           [](const host::Call&, AppSounds sfx) -> host::Task<void> {
             play(sfx);
             co_return;
           },
           "Plays a sound effect from its start (the background music loops).")
      .add("stop", {"sfx"},
           [](const host::Call&, AppSounds sfx) -> host::Task<void> {
             stop(sfx);
             co_return;
           },
           "Stops a sound effect; nothing happens when it is not playing.")
      .add("set_volume", {"sfx", "volume"},
           [](const host::Call&, AppSounds sfx, float volume) -> host::Task<void> {
             set_volume(sfx, volume);
             co_return;
           },
           "Sets the linear gain of a playing sound effect.");
  return plugin;
}

}  // namespace sfx_plugin
