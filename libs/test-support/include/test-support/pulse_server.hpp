#pragma once
// A private PulseAudio server for one test process (as root too), with null sinks and pipe sources that
// tests load and unload, and espeak-ng speech played into a sink with paplay. The test process's
// XDG_RUNTIME_DIR and PULSE_SERVER point at it for the server's life, so every client of the process
// (ours and pactl) talks to it. A missing tool or a server that does not come up throws: the test fails
// rather than skipping.
//
//   test_support::PulseServer pulse;                   // sink "speakers" is the default
//   auto mic = pulse.load_module("module-pipe-source source_name=mic file=" + fifo);
//   auto speech = pulse.speech_wav("hello from the test");
//   auto player = pulse.play(speech, "speakers");      // paplay, waited for by player.wait()
#include <cstdint>
#include <filesystem>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "test-support/scoped_env.hpp"
#include "test-support/temp_dir.hpp"

namespace test_support {

// A process this harness started; killed (by its pid) and reaped when dropped unless waited for.
class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(int pid) : pid_(pid) {}
  ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess();

  int pid() const { return pid_; }
  int wait();  // exit status; -1 when already reaped
  void kill(int signal = 15);

 private:
  int pid_ = -1;
};

// Starts `argv[0]` (found on PATH) with the given arguments; throws when it cannot be started.
ChildProcess spawn_process(const std::vector<std::string>& argv);
// The same with its standard error written to `stderr_file`.
ChildProcess spawn_process(const std::vector<std::string>& argv, const std::filesystem::path& stderr_file);
// Runs to the end and returns standard output; throws on a non-zero exit.
std::string run_process(const std::vector<std::string>& argv);

class PulseServer {
 public:
  // The server starts with module-native-protocol-unix, module-null-sink "speakers" (the default sink)
  // and module-suspend-on-idle.
  PulseServer();
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  const std::filesystem::path& runtime_dir() const { return dir_.path(); }
  std::string socket() const { return (dir_.path() / "pulse" / "native").string(); }

  std::string pactl(const std::vector<std::string>& args) const;
  // Loads a module and returns its index.
  std::uint32_t load_module(const std::string& name_and_args) const;
  void unload_module(std::uint32_t index) const;
  std::uint32_t add_null_sink(const std::string& name, const std::string& description) const;
  // A source fed from a named pipe; write_pipe_source() plays samples into it.
  std::uint32_t add_pipe_source(const std::string& name, const std::string& description,
                                std::uint32_t rate = 48000, std::uint32_t channels = 1) const;
  std::filesystem::path pipe_path(const std::string& source_name) const;
  void set_default_sink(const std::string& name) const;
  void set_default_source(const std::string& name) const;

  // A WAV of spoken text (espeak-ng, 22,050 Hz mono s16).
  std::filesystem::path speech_wav(const std::string& text) const;
  // paplay of a WAV into a sink.
  ChildProcess play(const std::filesystem::path& wav, const std::string& sink) const;

 private:
  TempDir dir_;
  ScopedEnv env_;
  ChildProcess server_;
};

// Mono s16 samples of a WAV file's data chunk (the form espeak-ng writes).
std::vector<std::int16_t> read_wav_s16(const std::filesystem::path& wav, std::uint32_t* rate = nullptr);

}  // namespace test_support

namespace test_support {

// How alike two recordings of the same sound are, whatever their rates and a delay of up to
// `max_lag_ms`: the correlation (-1 to 1) of their 10-ms RMS envelopes at the best lag.
double envelope_correlation(const std::vector<float>& a, std::uint32_t rate_a, const std::vector<float>& b,
                            std::uint32_t rate_b, int max_lag_ms = 2000);

// Writes mono s16 samples into a pipe source's FIFO from a thread of its own, at the pace of a real
// device of `rate` Hz (20-ms blocks), or at once when `rate` is 0.
class PipeWriter {
 public:
  PipeWriter(std::filesystem::path fifo, std::vector<std::int16_t> samples, std::uint32_t rate = 0);
  ~PipeWriter();  // waits for the writer to finish
 private:
  std::thread thread_;
};

}  // namespace test_support
