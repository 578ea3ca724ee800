// A stand-in for the speech server program, for the plugin's tests: `serve --any-token --port N`
// listens on 127.0.0.1:N and answers GET /v1/status and POST /v1/init; POST /v1/exit ends it.
//
// Scripted through the environment it inherits:
//   FAKE_STT_LOG      file that gets one line per start ("argv ...") and per request ("<method> <path> <body>")
//   FAKE_STT_INIT     the init replies in turn, the last one repeating: "200", "409", "400", "500" (default "200")
//   FAKE_STT_STATUS   the status answer's state: ready (default), initializing, unloaded, hang, 500
//   FAKE_STT_LISTEN_AFTER_MS  wait this long before listening
//   FAKE_STT_EXIT_AFTER_MS    exit with code 1 this long after listening
//   FAKE_STT_CLOCK    file that gets "main <ns>" at start and "init <ns>" per init request (CLOCK_MONOTONIC)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string env(const char* name, const char* fallback = "") {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

void clock_line(const char* what) {
  const auto path = env("FAKE_STT_CLOCK");
  if (path.empty()) return;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  std::ofstream(path, std::ios::app) << what << " " << (now.tv_sec * 1'000'000'000LL + now.tv_nsec) << "\n";
}

void log_line(const std::string& line) {
  const auto path = env("FAKE_STT_LOG");
  if (path.empty()) return;
  std::ofstream(path, std::ios::app) << line << "\n";
}

std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, by);) out.push_back(item);
  return out;
}

void reply(int fd, int status, const std::string& body) {
  const std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  const std::string all = head + body;
  (void)::send(fd, all.data(), all.size(), MSG_NOSIGNAL);
}

std::string init_body(int status) {
  switch (status) {
    case 200: return R"({"status":"initializing","message":"loading","model":"m","verbose":false})";
    case 409: return R"({"status":"already_initialized","message":"loaded"})";
    case 400: return R"({"status":"error","message":"bad request"})";
    default: return R"({"oops":true})";
  }
}

}  // namespace

int main(int argc, char** argv) {
  clock_line("main");
  std::string args = "argv";
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    args += std::string(" ") + argv[i];
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) port = std::atoi(argv[i + 1]);
  }
  char cwd[4096] = {};
  log_line(args + " cwd=" + (::getcwd(cwd, sizeof cwd) ? cwd : "?"));
  std::printf("  starting speech server  \n[WebSocket] connected\ncontext text: secret words\n");
  std::fflush(stdout);
  std::fprintf(stderr, "stderr line\n\xff\xfe\n");
  std::fflush(stderr);
  if (const auto delay = env("FAKE_STT_LISTEN_AFTER_MS"); !delay.empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay.c_str())));

  const int server = ::socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  ::setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(server, 16) != 0) {
    std::fprintf(stderr, "cannot listen on %d\n", port);
    return 2;
  }
  if (const auto after = env("FAKE_STT_EXIT_AFTER_MS"); !after.empty()) {
    std::thread([ms = std::atoi(after.c_str())] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      std::_Exit(1);
    }).detach();
  }
  const auto init_script = split(env("FAKE_STT_INIT", "200"), ',');
  std::size_t inits = 0;
  for (;;) {
    const int fd = ::accept(server, nullptr, nullptr);
    if (fd < 0) continue;
    std::string request;
    char buffer[4096];
    std::size_t body_at = std::string::npos;
    std::size_t length = 0;
    while (true) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
      if (body_at == std::string::npos && (body_at = request.find("\r\n\r\n")) != std::string::npos) {
        body_at += 4;
        std::string lower = request.substr(0, body_at);
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (auto at = lower.find("content-length:"); at != std::string::npos) length = std::strtoul(lower.c_str() + at + 15, nullptr, 10);
      }
      if (body_at != std::string::npos && request.size() >= body_at + length) break;
    }
    const auto line_end = request.find("\r\n");
    const auto words = split(request.substr(0, line_end), ' ');
    const std::string method = words.size() > 0 ? words[0] : "";
    const std::string path = words.size() > 1 ? words[1] : "";
    const std::string body = body_at == std::string::npos ? "" : request.substr(body_at);
    log_line(method + " " + path + " " + body);
    if (method == "POST" && path == "/v1/init") {
      clock_line("init");
      const int status = std::atoi(init_script[std::min(inits, init_script.size() - 1)].c_str());
      ++inits;
      reply(fd, status, init_body(status));
    } else if (method == "GET" && path == "/v1/status") {
      const auto state = env("FAKE_STT_STATUS", "ready");
      if (state == "hang") {
        std::this_thread::sleep_for(std::chrono::seconds(30));
      } else if (state == "500") {
        reply(fd, 500, R"({"status":"timeout","message":"busy"})");
      } else {
        reply(fd, 200, R"({"status":")" + state + R"(","model":"m","version":"1","modelState":"loaded","verbose":false})");
      }
    } else if (method == "POST" && path == "/v1/exit") {
      reply(fd, 200, "{}");
      ::close(fd);
      return 3;
    } else {
      reply(fd, 404, "{}");
    }
    ::close(fd);
  }
}
