#include "detect/desktop.hpp"

#include <base/utf8.hpp>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace detect {

namespace {

std::optional<std::string> read_small(const std::string& path, std::size_t limit = 4096) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(limit, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(limit));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

std::optional<ProcessEntry> read_process(std::int64_t pid) {
  const auto dir = "/proc/" + std::to_string(pid);
  const auto stat = read_small(dir + "/stat");
  if (!stat) return std::nullopt;
  // "pid (comm) state ppid ...": the name may hold spaces and parentheses, so the last ')' ends it.
  const auto close = stat->rfind(')');
  if (close == std::string::npos || close + 4 > stat->size()) return std::nullopt;
  ProcessEntry entry;
  entry.pid = pid;
  entry.zombie = (*stat)[close + 2] == 'Z';
  entry.parent = std::strtoll(stat->c_str() + close + 4, nullptr, 10);
  auto comm = read_small(dir + "/comm", 64).value_or("");
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  entry.name = base::to_valid_utf8(comm);
  std::array<char, PATH_MAX> target{};
  const auto length = readlink((dir + "/exe").c_str(), target.data(), target.size());
  if (length > 0 && static_cast<std::size_t>(length) < target.size()) {
    std::string_view path(target.data(), static_cast<std::size_t>(length));
    if (path.ends_with(" (deleted)")) path.remove_suffix(10);
    entry.exe_name = base::to_valid_utf8(path.substr(path.rfind('/') + 1));
  }
  return entry;
}

// X errors (a window gone between listing and reading) are expected: they are swallowed while the
// enumeration runs, one enumeration at a time.
std::mutex x_errors_mutex;
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

std::optional<std::vector<unsigned char>> property(Display* display, Window window, Atom name, Atom type,
                                                   unsigned long* items) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, name, 0, 1 << 16, False, type, &actual, &format, &count, &after, &data) !=
          Success ||
      !data) {
    return std::nullopt;
  }
  const std::size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
  std::vector<unsigned char> bytes(data, data + count * unit);
  XFree(data);
  if (actual == None) return std::nullopt;
  *items = count;
  return bytes;
}

std::optional<long> cardinal(Display* display, Window window, Atom name, Atom type) {
  unsigned long items = 0;
  auto bytes = property(display, window, name, type, &items);
  if (!bytes || items < 1) return std::nullopt;
  long value = 0;
  std::memcpy(&value, bytes->data(), sizeof value);
  return value;
}

std::optional<std::string> title_of(Display* display, Window window, Atom net_wm_name, Atom utf8) {
  unsigned long items = 0;
  if (auto bytes = property(display, window, net_wm_name, utf8, &items); bytes && !bytes->empty())
    return base::to_valid_utf8(std::string(bytes->begin(), bytes->end()));
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name) {
    std::string out = base::to_valid_utf8(name);
    XFree(name);
    if (!out.empty()) return out;
  }
  return std::nullopt;
}

}  // namespace

std::vector<ProcessEntry> list_processes() {
  std::vector<ProcessEntry> out;
  DIR* proc = opendir("/proc");
  if (!proc) return out;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const auto pid = std::strtoll(entry->d_name, &end, 10);
    if (!end || *end != '\0' || pid <= 0) continue;
    if (auto process = read_process(pid)) out.push_back(std::move(*process));
  }
  closedir(proc);
  std::sort(out.begin(), out.end(), [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
  return out;
}

std::expected<std::vector<DesktopWindow>, std::string> enumerate_windows(const std::set<std::int64_t>& pids) {
  const char* name = std::getenv("DISPLAY");
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::unexpected(std::string("cannot open display ") + (name ? name : ""));
  std::lock_guard lock(x_errors_mutex);
  auto* previous = XSetErrorHandler(ignore_x_error);
  const Window root = DefaultRootWindow(display);
  const Atom client_list = XInternAtom(display, "_NET_CLIENT_LIST", False);
  const Atom wm_pid = XInternAtom(display, "_NET_WM_PID", False);
  const Atom wm_state = XInternAtom(display, "WM_STATE", False);
  const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);

  std::vector<Window> candidates;
  unsigned long items = 0;
  if (auto list = property(display, root, client_list, XA_WINDOW, &items); list && items > 0) {
    for (unsigned long i = 0; i < items; ++i) {
      long window = 0;
      std::memcpy(&window, list->data() + i * sizeof(long), sizeof window);
      candidates.push_back(static_cast<Window>(window));
    }
  } else {
    Window root_out = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, root, &root_out, &parent, &children, &count) && children) {
      candidates.assign(children, children + count);
      XFree(children);
    }
  }
  std::vector<DesktopWindow> out;
  for (auto window : candidates) {
    const auto pid = cardinal(display, window, wm_pid, XA_CARDINAL);
    if (!pid || !pids.contains(*pid)) continue;
    XWindowAttributes attributes{};
    const bool viewable = XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
    const auto state = cardinal(display, window, wm_state, wm_state);
    if (!viewable && state != IconicState) continue;
    out.push_back({static_cast<std::uint64_t>(window), *pid, title_of(display, window, net_wm_name, utf8)});
  }
  XSync(display, False);
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  std::stable_sort(out.begin(), out.end(), [](const DesktopWindow& a, const DesktopWindow& b) { return a.handle < b.handle; });
  return out;
}

}  // namespace detect
