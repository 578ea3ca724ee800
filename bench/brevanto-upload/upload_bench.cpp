// The uploader's two heavy steps on a 1 GiB file: its MD5 digest (goal: 500 MB/s or more), and its
// PUT to a loopback object store that reads and drops the body, next to `curl -T` of the same file
// to the same store (goal: within 10%).
#include <brevanto-upload/digest.hpp>
#include <brevanto-upload/upload.hpp>

#include <async/runtime.hpp>
#include <test-support/loopback_listener.hpp>
#include <test-support/temp_dir.hpp>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>

namespace {

constexpr std::uint64_t kSize = 1ull << 30;

const test_support::TempDir& folder() {
  static test_support::TempDir dir;
  return dir;
}

// One 1 GiB file of pseudo-random bytes, made once per run.
const std::filesystem::path& big_file() {
  static const std::filesystem::path path = [] {
    auto p = folder().path() / "raw_mic.1.flac";
    std::ofstream out(p, std::ios::binary);
    std::mt19937_64 random(7);
    std::vector<std::uint64_t> block(1 << 17);
    for (std::uint64_t written = 0; written < kSize; written += block.size() * 8) {
      for (auto& word : block) word = random();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
    return p;
  }();
  return path;
}

// An object store that takes PUTs (sized or chunked), drops their bodies and answers 200.
class SinkStore {
 public:
  SinkStore() {
    const auto listener = test_support::listen_on_loopback();
    listener_ = listener.fd;
    port_ = listener.port;
    thread_ = std::thread([this] { serve(); });
  }
  ~SinkStore() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/bucket/object"; }

 private:
  void serve() {
    while (!stop_) {
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      std::thread([connection] { answer(connection); }).detach();
    }
  }
  // Requests one after another on the connection: the head, then the body by its length or its chunks.
  static void answer(int fd) {
    std::string buffer;
    std::vector<char> chunk(1 << 20);
    auto fill = [&] {
      const auto got = ::read(fd, chunk.data(), chunk.size());
      if (got <= 0) return false;
      buffer.append(chunk.data(), static_cast<std::size_t>(got));
      return true;
    };
    auto line = [&](std::string& out) {
      std::size_t end;
      while ((end = buffer.find("\r\n")) == std::string::npos)
        if (!fill()) return false;
      out = buffer.substr(0, end);
      buffer.erase(0, end + 2);
      return true;
    };
    auto skip = [&](std::uint64_t bytes) {
      while (bytes > 0) {
        if (buffer.empty() && !fill()) return false;
        const auto take = std::min<std::uint64_t>(bytes, buffer.size());
        buffer.erase(0, take);
        bytes -= take;
      }
      return true;
    };
    for (;;) {
      std::string header;
      std::uint64_t length = 0;
      bool chunked = false;
      if (!line(header)) break;
      while (line(header) && !header.empty()) {
        std::string lower = header;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.starts_with("content-length:")) length = std::stoull(lower.substr(15));
        if (lower.starts_with("transfer-encoding:") && lower.find("chunked") != std::string::npos) chunked = true;
      }
      bool ok = true;
      if (chunked) {
        for (;;) {
          std::string size;
          if (!(ok = line(size))) break;
          const auto bytes = std::stoull(size, nullptr, 16);
          if (!(ok = skip(bytes + 2))) break;
          if (bytes == 0) break;
        }
      } else {
        ok = skip(length);
      }
      if (!ok) break;
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
      if (::write(fd, reply.data(), reply.size()) < 0) break;
    }
    ::close(fd);
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void BM_FileContentMd5(benchmark::State& state) {
  const auto& path = big_file();
  for (auto _ : state) {
    auto digest = brevanto_upload::file_content_md5(path);
    if (!digest) state.SkipWithError(digest.error().message.c_str());
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_FileContentMd5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PutToLoopbackStore(benchmark::State& state) {
  const auto& path = big_file();
  SinkStore store;
  async::Runtime runtime(async::Runtime::Options{.threads = 2});
  const brevanto_upload::Presigned presigned{store.url(), {{"Content-MD5", "bench"}}};
  const brevanto_upload::PendingFile file{path, "raw_mic.1.flac", kSize, 0};
  for (auto _ : state) {
    auto put = runtime.block_on(brevanto_upload::put_presigned(presigned, file));
    if (!put) state.SkipWithError(put.error().text.c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_PutToLoopbackStore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CurlUploadToLoopbackStore(benchmark::State& state) {
  const auto& path = big_file();
  SinkStore store;
  const auto command = "curl -s -o /dev/null -T '" + path.string() + "' '" + store.url() + "'";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_CurlUploadToLoopbackStore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
