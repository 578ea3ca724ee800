// Records the order of fsync and rename calls made in this process: the test binary's own
// definitions take the place of the C library's for every caller, and forward to it.
#include "audio-norm/encode.hpp"

#include <audio-test/signals.hpp>
#include <audio-utils/wav.hpp>
#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

namespace {
std::mutex calls_mutex;
std::vector<std::string> calls;

void record(std::string call) {
  std::lock_guard lock(calls_mutex);
  calls.push_back(std::move(call));
}

std::string path_of(int fd) {
  char target[4096] = {};
  auto link = "/proc/self/fd/" + std::to_string(fd);
  auto n = ::readlink(link.c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}
}  // namespace

extern "C" int fsync(int fd) {
  using Fn = int (*)(int);
  static auto real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fsync"));
  record("fsync " + path_of(fd));
  return real(fd);
}

extern "C" int rename(const char* from, const char* to) {
  using Fn = int (*)(const char*, const char*);
  static auto real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "rename"));
  record(std::string("rename ") + from);
  return real(from, to);
}

namespace audio_norm {
namespace {

TEST(NormalizeToMp3, TheTemporaryFileReachesTheDeviceBeforeTheRename) {
  test_support::TempDir dir;
  const auto source = dir.path() / "in.wav";
  {
    auto writer = audio_utils::WavWriter::create(source, {.channels = 1, .sample_rate = 16000});
    for (float s : audio_test::sine(440, 16000, 8000)) ASSERT_TRUE(writer->write_float(s));
  }
  const auto temporary = std::filesystem::canonical(dir.path()) / "audio.mp3.tmp";
  {
    std::lock_guard lock(calls_mutex);
    calls.clear();
  }
  ASSERT_TRUE(normalize_to_mp3(source, temporary, dir.path() / "audio.mp3", std::nullopt, {}));
  std::lock_guard lock(calls_mutex);
  const std::vector<std::string> expected = {"fsync " + temporary.string(), "rename " + temporary.string()};
  std::vector<std::string> relevant;
  for (auto& call : calls)
    if (call.find(temporary.string()) != std::string::npos) relevant.push_back(call);
  EXPECT_EQ(relevant, expected);
}

}  // namespace
}  // namespace audio_norm
