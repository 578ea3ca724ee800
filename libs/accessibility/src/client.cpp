#include "accessibility/client.hpp"

#include <base/utf8.hpp>
#include <detect/meeting_ax/text.hpp>

#include <atspi/atspi.h>

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace accessibility {

namespace {

// Frees a GError and gives its text.
std::string take_error(GError*& error) {
  std::string text = error && error->message ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

// An absent value for a missing, empty or blank text; the text as read otherwise, cut to its first
// kMaxAxTextBytes at a code point (D-Bus strings are valid UTF-8).
std::optional<std::string> text_of(gchar* text) {
  if (!text) return std::nullopt;
  std::optional<std::string> out;
  if (!detect::trim_text(text).empty()) out = std::string(base::truncate_utf8(text, detect::kMaxAxTextBytes));
  g_free(text);
  return out;
}

struct Ref {
  AtspiAccessible* accessible = nullptr;
  explicit Ref(AtspiAccessible* a) : accessible(a) {}
  ~Ref() {
    if (accessible) g_object_unref(accessible);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
};

using Refs = std::vector<std::unique_ptr<Ref>>;

// The element's children, owned; none when the count or any child cannot be read.
std::optional<Refs> children_of(AtspiAccessible* accessible) {
  GError* error = nullptr;
  const auto count = atspi_accessible_get_child_count(accessible, &error);
  if (error) {
    g_clear_error(&error);
    return std::nullopt;
  }
  Refs children;
  for (gint j = 0; j < count; ++j) {
    auto child = std::make_unique<Ref>(atspi_accessible_get_child_at_index(accessible, j, &error));
    if (error || !child->accessible) {
      g_clear_error(&error);
      return std::nullopt;
    }
    children.push_back(std::move(child));
  }
  return children;
}

struct States {
  bool read = false;
  bool enabled = false;
  bool showing = false;
  bool editable = false;
  bool multi_line = false;
  bool focused = false;
  bool active = false;
};

States states_of(AtspiAccessible* accessible) {
  States out;
  AtspiStateSet* set = atspi_accessible_get_state_set(accessible);
  if (!set) return out;
  out.read = true;
  out.enabled = atspi_state_set_contains(set, ATSPI_STATE_ENABLED) || atspi_state_set_contains(set, ATSPI_STATE_SENSITIVE);
  out.showing = atspi_state_set_contains(set, ATSPI_STATE_SHOWING);
  out.editable = atspi_state_set_contains(set, ATSPI_STATE_EDITABLE);
  out.multi_line = atspi_state_set_contains(set, ATSPI_STATE_MULTI_LINE);
  out.focused = atspi_state_set_contains(set, ATSPI_STATE_FOCUSED);
  out.active = atspi_state_set_contains(set, ATSPI_STATE_ACTIVE);
  g_object_unref(set);
  return out;
}

std::optional<std::string> role_of(AtspiAccessible* accessible, bool multi_line) {
  GError* error = nullptr;
  const auto role = atspi_accessible_get_role(accessible, &error);
  if (error) {
    g_clear_error(&error);
    return std::nullopt;
  }
  return ax_role(role, multi_line);
}

// One window's walk: pre-order, the limits of a complete snapshot, one node per element.
class Walk {
 public:
  explicit Walk(std::uint64_t window) : window_(window) {}

  bool visit(AtspiAccessible* accessible, detect::NodePath& path) {
    if (path.size() > detect::kMaxSnapshotDepth || nodes_.size() >= detect::kMaxSnapshotNodes) return false;
    detect::AxNode node;
    node.path = path;
    const auto states = states_of(accessible);
    node.role = role_of(accessible, states.multi_line);
    GError* error = nullptr;
    node.name = text_of(atspi_accessible_get_name(accessible, &error));
    g_clear_error(&error);
    node.help = text_of(atspi_accessible_get_description(accessible, &error));
    g_clear_error(&error);
    node.automation_id = text_of(atspi_accessible_get_accessible_id(accessible, &error));
    g_clear_error(&error);
    for (const auto* text : {&node.name, &node.help, &node.automation_id}) text_bytes_ += *text ? (*text)->size() : 0;
    if (text_bytes_ > detect::kMaxSnapshotTextBytes) return false;
    node.enabled = states.read ? (states.enabled ? detect::kAxEnabled : detect::kAxDisabled) : detect::kAxEnabledUnknown;
    const bool input = node.role && (*node.role == "AXTextField" || *node.role == "AXTextArea" || *node.role == "AXComboBox");
    node.editable = input && states.enabled && states.showing && states.editable;
    if (needs_bounding_rectangle(node.editable, node.role, node.name)) node.bounds = bounds_of(accessible);
    node.index = nodes_.size();
    node.search_text = detect::ax_search_text(node);
    node.id = detect::ax_node_id(window_, node);
    nodes_.push_back(std::move(node));

    const auto children = children_of(accessible);
    if (!children) return false;
    for (std::size_t j = 0; j < children->size(); ++j) {
      path.push_back(j);
      const bool complete = visit((*children)[j]->accessible, path);
      path.pop_back();
      if (!complete) return false;
    }
    return true;
  }

  std::vector<detect::AxNode> take() { return std::move(nodes_); }

 private:
  static std::optional<detect::AxRect> bounds_of(AtspiAccessible* accessible) {
    AtspiComponent* component = atspi_accessible_get_component_iface(accessible);
    if (!component) return std::nullopt;
    GError* error = nullptr;
    AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error);
    g_object_unref(component);
    if (error || !rect) {
      g_clear_error(&error);
      return std::nullopt;
    }
    detect::AxRect out{double(rect->x), double(rect->y), double(rect->width), double(rect->height)};
    g_free(rect);
    return out;
  }

  std::uint64_t window_;
  std::vector<detect::AxNode> nodes_;
  std::size_t text_bytes_ = 0;  // the texts of the nodes read so far
};

bool is_frame_role(AtspiRole role) {
  return role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_DIALOG;
}

}  // namespace

std::optional<std::string> ax_role(int atspi_role, bool multi_line) {
  switch (static_cast<AtspiRole>(atspi_role)) {
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON: return "AXButton";
    case ATSPI_ROLE_ENTRY: return "AXTextField";
    case ATSPI_ROLE_TEXT: return multi_line ? "AXTextArea" : "AXTextField";
    case ATSPI_ROLE_PASSWORD_TEXT: return "AXSecureTextField";
    case ATSPI_ROLE_COMBO_BOX: return "AXComboBox";
    case ATSPI_ROLE_LINK: return "AXLink";
    case ATSPI_ROLE_LIST_ITEM: return "AXRow";
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_BOX: return "AXList";
    case ATSPI_ROLE_MENU: return "AXMenu";
    case ATSPI_ROLE_MENU_ITEM: return "AXMenuItem";
    case ATSPI_ROLE_PAGE_TAB_LIST: return "AXTabGroup";
    case ATSPI_ROLE_PAGE_TAB: return "AXRadioButton";
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC: return "AXStaticText";
    case ATSPI_ROLE_TREE:
    case ATSPI_ROLE_TREE_TABLE: return "AXOutline";
    case ATSPI_ROLE_TABLE: return "AXTable";
    case ATSPI_ROLE_TABLE_CELL: return "AXCell";
    case ATSPI_ROLE_DOCUMENT_WEB: return "AXWebArea";
    case ATSPI_ROLE_FRAME: return "AXWindow";
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_FILLER:
    case ATSPI_ROLE_SECTION: return "AXGroup";
    case ATSPI_ROLE_SCROLL_PANE: return "AXScrollArea";
    case ATSPI_ROLE_LANDMARK: return "AXLandmark";
    default: break;
  }
  return std::nullopt;
}

bool needs_bounding_rectangle(bool editable, const std::optional<std::string>& role,
                              const std::optional<std::string>& name) {
  if (editable) return true;
  if (!role) return false;
  for (std::string_view r : {"AXButton", "AXMenuItem", "AXPopUpButton", "AXTextArea", "AXComboBox", "AXTextField",
                             "AXSecureTextField"})
    if (*role == r) return true;
  if (*role != "AXStaticText" || !name) return false;
  const auto folded = detect::fold_label(*name);
  return folded.size() > 18 && folded.starts_with("write a message to ");
}

// The thread every AT-SPI call runs on, and its queue of jobs.
struct Client::Worker {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  bool stopping = false;
  bool initialised = false;
  std::thread thread;

  Worker() {
    thread = std::thread([this] {
      pthread_setname_np(pthread_self(), "atspi");
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock lock(mutex);
          wake.wait(lock, [&] { return stopping || !jobs.empty(); });
          if (jobs.empty()) break;
          job = std::move(jobs.front());
          jobs.pop_front();
        }
        job();
      }
      if (initialised) atspi_exit();
    });
  }
  ~Worker() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    thread.join();
  }

  template <class F>
  auto run(F f) -> decltype(f()) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    {
      std::lock_guard lock(mutex);
      jobs.emplace_back([&task] { task(); });
    }
    wake.notify_all();
    return result.get();
  }

  // On the thread: the accessible applications, once AT-SPI answers; kBusUnavailable + text otherwise.
  std::expected<Refs, std::string> applications() {
    auto desk = desktop();
    if (!desk) return std::unexpected(desk.error());
    Ref held(*desk);
    auto apps = children_of(held.accessible);
    if (!apps) return std::unexpected(std::string(kBusUnavailable) + "the desktop's applications cannot be read");
    return std::move(*apps);
  }

  std::expected<AtspiAccessible*, std::string> desktop() {
    if (!initialised) {
      if (atspi_init() > 1) return std::unexpected(std::string(kBusUnavailable) + "atspi_init failed");
      atspi_set_timeout(kCallTimeoutMs, kCallTimeoutMs);
      initialised = true;
    }
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return std::unexpected(std::string(kBusUnavailable) + "no desktop");
    GError* error = nullptr;
    atspi_accessible_get_child_count(desktop, &error);
    if (error) {
      g_object_unref(desktop);
      return std::unexpected(std::string(kBusUnavailable) + take_error(error));
    }
    return desktop;
  }
};

Client& Client::shared() {
  static Client client;
  return client;
}

Client::Client() : worker_(std::make_unique<Worker>()) {}
Client::~Client() = default;

std::expected<detect::AxSnapshot, std::string> Client::snapshot_window(std::int64_t pid,
                                                                       const std::optional<std::string>& title,
                                                                       std::uint64_t window_id) {
  return worker_->run([&]() -> std::expected<detect::AxSnapshot, std::string> {
    auto apps = worker_->applications();
    if (!apps) return std::unexpected(apps.error());
    GError* error = nullptr;
    std::vector<AtspiAccessible*> frames;
    AtspiAccessible* titled = nullptr;
    std::vector<Refs> held;
    for (const auto& app : *apps) {
      const auto app_pid = atspi_accessible_get_process_id(app->accessible, &error);
      if (error || static_cast<std::int64_t>(app_pid) != pid) {
        g_clear_error(&error);
        continue;
      }
      auto children = children_of(app->accessible);
      if (!children) continue;
      for (const auto& child : *children) {
        const auto role = atspi_accessible_get_role(child->accessible, &error);
        if (error || !is_frame_role(role)) {
          g_clear_error(&error);
          continue;
        }
        frames.push_back(child->accessible);
        if (title) {
          gchar* name = atspi_accessible_get_name(child->accessible, &error);
          g_clear_error(&error);
          if (name && *title == name) titled = child->accessible;
          g_free(name);
        }
      }
      held.push_back(std::move(*children));
    }
    AtspiAccessible* frame = titled ? titled : (frames.size() == 1 ? frames.front() : nullptr);
    if (!frame) return std::unexpected("no accessible frame of process " + std::to_string(pid));
    const auto walk_once = [&] {
      Walk walk(window_id);
      detect::NodePath path;
      const bool complete = walk.visit(frame, path);
      return detect::AxSnapshot{walk.take(), complete};
    };
    // A walk may read the tree while its application is still changing it (or, in the desktop windows,
    // while GTK's loop handles the bus's cache updates): a snapshot counts once two walks in a row
    // read the same; after kSnapshotWalks walks without that it is incomplete.
    auto previous = walk_once();
    for (int walks = 1; walks < kSnapshotWalks; ++walks) {
      auto next = walk_once();
      if (next == previous) return next;
      previous = std::move(next);
    }
    previous.complete = false;
    return previous;
  });
}

std::expected<void, std::string> Client::probe() {
  return worker_->run([&]() -> std::expected<void, std::string> {
    auto apps = worker_->applications();
    if (!apps) return std::unexpected(apps.error());
    return {};
  });
}

std::expected<std::optional<FocusedElement>, std::string> Client::focused_element() {
  return worker_->run([&]() -> std::expected<std::optional<FocusedElement>, std::string> {
    auto apps = worker_->applications();
    if (!apps) return std::unexpected(apps.error());
    GError* error = nullptr;
    // Depth-first through an active frame, bounded like a snapshot, to the element that has the focus.
    std::function<std::optional<FocusedElement>(AtspiAccessible*, std::size_t, std::size_t&)> search =
        [&](AtspiAccessible* accessible, std::size_t depth, std::size_t& visited) -> std::optional<FocusedElement> {
      if (depth > detect::kMaxSnapshotDepth || ++visited > detect::kMaxSnapshotNodes) return std::nullopt;
      const auto states = states_of(accessible);
      if (states.focused) {
        FocusedElement out;
        auto* object = ATSPI_OBJECT(accessible);
        out.identity = std::string(object->app && object->app->bus_name ? object->app->bus_name : "") + ":" +
                       (object->path ? object->path : "");
        out.pid = atspi_accessible_get_process_id(accessible, &error);
        g_clear_error(&error);
        out.role = role_of(accessible, states.multi_line);
        out.name = text_of(atspi_accessible_get_name(accessible, &error));
        g_clear_error(&error);
        out.enabled = states.enabled;
        out.editable = states.editable;
        out.focused = true;
        out.password = out.role == "AXSecureTextField";
        return out;
      }
      const auto children = children_of(accessible);
      if (!children) return std::nullopt;
      for (const auto& child : *children)
        if (auto found = search(child->accessible, depth + 1, visited)) return found;
      return std::nullopt;
    };
    for (const auto& app : *apps) {
      auto frames = children_of(app->accessible);
      if (!frames) continue;
      for (const auto& frame : *frames) {
        if (!states_of(frame->accessible).active) continue;
        std::size_t visited = 0;
        if (auto found = search(frame->accessible, 0, visited)) return found;
      }
    }
    return std::optional<FocusedElement>{};
  });
}

}  // namespace accessibility
