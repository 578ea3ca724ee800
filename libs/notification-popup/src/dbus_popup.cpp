#include "notification-popup/dbus_popup.hpp"

#include <base/log.hpp>

#include <gio/gio.h>
#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <deque>
#include <future>
#include <thread>
#include <vector>

namespace notification_popup {

namespace {

constexpr std::string_view kTarget = "notification";
constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr std::size_t kMostShown = 5;
constexpr auto kStartTimeGrace = std::chrono::seconds(300);
constexpr int kCallTimeoutMs = 5000;

std::string take_error(GError*& error) {
  std::string text = error ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

}  // namespace

std::string dbus_text(std::string_view text, bool markup) {
  if (!markup) return std::string(text);
  gchar* escaped = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
  std::string out(escaped);
  g_free(escaped);
  return out;
}

std::int32_t dbus_expire_timeout(const Notification& notification) {
  if (!notification.timeout) return 0;
  const auto& t = *notification.timeout;
  if (t.secs == 0 && t.nanos == 0) return 0;
  constexpr std::uint64_t kMost = INT32_MAX;
  if (t.secs >= kMost / 1000) return INT32_MAX;
  const std::uint64_t ms = t.secs * 1000 + (t.nanos + 999'999) / 1'000'000;
  return static_cast<std::int32_t>(std::clamp<std::uint64_t>(ms, 1, kMost));
}

// Everything below runs on the thread, except post() and stop().
struct DbusPopup::Thread {
  struct Shown {
    std::string key;
    guint32 id = 0;
    std::size_t options = 0;
    GSource* start_timer = nullptr;
  };

  DbusPopupOptions options;
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GDBusConnection* connection = nullptr;
  guint subscriptions[2] = {0, 0};
  bool markup = false;
  std::vector<Shown> table;  // oldest first
  std::mutex queue_mutex;
  std::deque<std::function<void()>> queue;
  std::thread thread;

  explicit Thread(DbusPopupOptions o) : options(std::move(o)) {}
  ~Thread() {
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  // Starts the thread and waits until it is connected; the error otherwise (the thread has ended).
  std::optional<std::string> start() {
    std::promise<std::optional<std::string>> ready;
    auto started = ready.get_future();
    thread = std::thread([this, &ready] { run(ready); });
    auto failure = started.get();
    if (failure) thread.join();
    return failure;
  }

  void stop() {
    g_main_loop_quit(loop);
    if (thread.joinable()) thread.join();
  }

  void post(std::function<void()> job) {
    {
      std::lock_guard lock(queue_mutex);
      queue.push_back(std::move(job));
    }
    GSource* idle = g_idle_source_new();
    g_source_set_callback(idle, &Thread::drain, this, nullptr);
    g_source_attach(idle, context);
    g_source_unref(idle);
  }

  static gboolean drain(gpointer self) {
    auto* thread = static_cast<Thread*>(self);
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(thread->queue_mutex);
        if (thread->queue.empty()) break;
        job = std::move(thread->queue.front());
        thread->queue.pop_front();
      }
      job();
    }
    return G_SOURCE_REMOVE;
  }

  void run(std::promise<std::optional<std::string>>& ready) {
    pthread_setname_np(pthread_self(), "notify-dbus");
    g_main_context_push_thread_default(context);
    if (auto failure = connect()) {
      g_main_context_pop_thread_default(context);
      ready.set_value(std::move(failure));
      return;
    }
    ready.set_value(std::nullopt);
    g_main_loop_run(loop);
    close_all();
    for (auto id : subscriptions) g_dbus_connection_signal_unsubscribe(connection, id);
    g_dbus_connection_flush_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    // Sources still pending (timers of popups) go with the context.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
  }

  std::optional<std::string> connect() {
    GError* error = nullptr;
    std::string address;
    if (options.bus_address) {
      address = *options.bus_address;
    } else {
      gchar* session = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
      if (!session) return take_error(error);
      address = session;
      g_free(session);
    }
    connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection) return take_error(error);
    subscriptions[0] = g_dbus_connection_signal_subscribe(connection, kName, kName, "ActionInvoked", kPath, nullptr,
                                                          G_DBUS_SIGNAL_FLAGS_NONE, &Thread::on_signal, this, nullptr);
    subscriptions[1] = g_dbus_connection_signal_subscribe(connection, kName, kName, "NotificationClosed", kPath, nullptr,
                                                          G_DBUS_SIGNAL_FLAGS_NONE, &Thread::on_signal, this, nullptr);
    // Without a server yet (it may be started on demand) the body goes as plain text.
    GVariant* caps = g_dbus_connection_call_sync(connection, kName, kPath, kName, "GetCapabilities", nullptr,
                                                 G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                                                 &error);
    if (caps) {
      GVariantIter* iter = nullptr;
      const gchar* cap = nullptr;
      g_variant_get(caps, "(as)", &iter);
      while (g_variant_iter_next(iter, "&s", &cap))
        if (std::string_view(cap) == "body-markup") markup = true;
      g_variant_iter_free(iter);
      g_variant_unref(caps);
    } else {
      g_clear_error(&error);
    }
    return std::nullopt;
  }

  std::vector<Shown>::iterator find_key(const std::string& key) {
    return std::find_if(table.begin(), table.end(), [&](const Shown& s) { return s.key == key; });
  }
  std::vector<Shown>::iterator find_id(guint32 id) {
    return std::find_if(table.begin(), table.end(), [&](const Shown& s) { return s.id == id; });
  }

  // Takes the entry out of the table (its timer ended).
  Shown take(std::vector<Shown>::iterator it) {
    Shown out = std::move(*it);
    table.erase(it);
    if (out.start_timer) {
      g_source_destroy(out.start_timer);
      g_source_unref(out.start_timer);
      out.start_timer = nullptr;
    }
    return out;
  }

  void close_on_server(guint32 id) {
    g_dbus_connection_call(connection, kName, kPath, kName, "CloseNotification", g_variant_new("(u)", id), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr, nullptr);
  }

  void show(const Notification& record) {
    const std::string key = popup_key(record);
    guint32 replaces = 0;
    if (auto it = find_key(key); it != table.end()) replaces = take(it).id;
    while (table.size() >= kMostShown) close_on_server(take(table.begin()).id);

    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    const auto add_action = [&](const std::string& id, const std::string& label) {
      g_variant_builder_add(&actions, "s", id.c_str());
      g_variant_builder_add(&actions, "s", dbus_text(label, markup).c_str());
    };
    add_action("default", std::string(kDefaultActionLabel));
    const std::size_t option_count = record.options ? record.options->size() : 0;
    if (option_count > 0) {
      for (std::size_t i = 0; i < option_count; ++i) add_action("option-" + std::to_string(i), (*record.options)[i]);
      add_action("option-" + std::to_string(option_count), std::string(kCreateNewNoteLabel));
    } else {
      add_action("accept", record.action_label.value_or(std::string(kDefaultActionLabel)));
    }
    if (record.footer) add_action("footer", record.footer->action_label);
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));

    const std::string summary = dbus_text(
        record.event_details && !record.event_details->what.empty() ? record.event_details->what : record.title, markup);
    const std::string body = dbus_text(record.message, markup);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection, kName, kPath, kName, "Notify",
        g_variant_new("(susssasa{sv}i)", options.app_name.c_str(), replaces, "", summary.c_str(), body.c_str(), &actions,
                      &hints, dbus_expire_timeout(record)),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (!reply) {
      base::log::debug(kTarget, "notification_server_refused", {{"error", take_error(error)}});
      return;
    }
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);

    Shown shown{key, id, option_count, nullptr};
    if (record.start_time) {
      const auto deadline = std::chrono::system_clock::time_point(std::chrono::seconds(*record.start_time)) + kStartTimeGrace;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - options.now());
      shown.start_timer = g_timeout_source_new(static_cast<guint>(std::clamp<std::int64_t>(left.count(), 0, G_MAXUINT)));
      auto* passed = new std::pair<Thread*, guint32>(this, id);
      g_source_set_callback(
          shown.start_timer,
          [](gpointer data) -> gboolean {
            auto [self, id] = *static_cast<std::pair<Thread*, guint32>*>(data);
            self->on_start_time_passed(id);
            return G_SOURCE_REMOVE;
          },
          passed, [](gpointer data) { delete static_cast<std::pair<Thread*, guint32>*>(data); });
      g_source_attach(shown.start_timer, context);
    }
    table.push_back(std::move(shown));
  }

  void close_all() {
    while (!table.empty()) close_on_server(take(table.begin()).id);
  }

  void on_start_time_passed(guint32 id) {
    auto it = find_id(id);
    if (it == table.end()) return;
    auto shown = take(it);
    close_on_server(shown.id);
    options.handlers->fire(PopupAction::timeout, shown.key);
  }

  void on_action(guint32 id, std::string_view action) {
    auto it = find_id(id);
    if (it == table.end()) return;
    std::optional<PopupAction> kind;
    std::optional<std::int32_t> option;
    if (action == "default") kind = PopupAction::confirm;
    else if (action == "accept") kind = PopupAction::accept;
    else if (action == "footer") kind = PopupAction::footer_action;
    else if (action.starts_with("option-")) {
      std::int32_t index = -1;
      const auto digits = action.substr(7);
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
      if (ec == std::errc() && end == digits.data() + digits.size() && index >= 0 &&
          static_cast<std::size_t>(index) <= it->options && it->options > 0)
        option = index;
    }
    if (!kind && !option) return;
    auto shown = take(it);
    close_on_server(shown.id);
    if (option) options.handlers->fire_option_selected(shown.key, *option);
    else options.handlers->fire(*kind, shown.key);
  }

  void on_closed(guint32 id, guint32 reason) {
    auto it = find_id(id);
    if (it == table.end()) return;
    auto shown = take(it);
    if (reason == 1) options.handlers->fire(PopupAction::timeout, shown.key);
    else if (reason == 2) options.handlers->fire(PopupAction::dismiss, shown.key);
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                        GVariant* parameters, gpointer self) {
    auto* thread = static_cast<Thread*>(self);
    guint32 id = 0;
    if (std::string_view(signal) == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
      const gchar* action = nullptr;
      g_variant_get(parameters, "(u&s)", &id, &action);
      thread->on_action(id, action);
    } else if (std::string_view(signal) == "NotificationClosed" &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
      guint32 reason = 0;
      g_variant_get(parameters, "(uu)", &id, &reason);
      thread->on_closed(id, reason);
    }
  }
};

DbusPopup::DbusPopup(DbusPopupOptions options) : options_(std::move(options)) {
  if (!options_.handlers) options_.handlers = std::make_shared<PopupHandlers>();
}

DbusPopup::~DbusPopup() {
  std::lock_guard lock(start_mutex_);
  if (thread_) thread_->stop();
}

namespace {

// The running thread, started on first use; none (logged) when it cannot start.
std::shared_ptr<DbusPopup::Thread> running(std::mutex& mutex, std::shared_ptr<DbusPopup::Thread>& slot,
                                           const DbusPopupOptions& options) {
  std::lock_guard lock(mutex);
  if (slot) return slot;
  auto thread = std::make_shared<DbusPopup::Thread>(options);
  if (auto failure = thread->start()) {
    base::log::warn(kTarget, "notification_thread_start_failed", {{"error", *failure}});
    return nullptr;
  }
  slot = std::move(thread);
  return slot;
}

}  // namespace

void DbusPopup::popup_show(const Notification& notification) {
  if (auto thread = running(start_mutex_, thread_, options_))
    thread->post([raw = thread.get(), copy = notification] { raw->show(copy); });
}

void DbusPopup::popup_close_all() {
  // Before the first show nothing can be open: no thread is started (and no bus reached) for it.
  std::shared_ptr<Thread> thread;
  {
    std::lock_guard lock(start_mutex_);
    thread = thread_;
  }
  if (thread) thread->post([raw = thread.get()] { raw->close_all(); });
}

bool DbusPopup::flush() {
  std::shared_ptr<Thread> thread;
  {
    std::lock_guard lock(start_mutex_);
    thread = thread_;
  }
  if (!thread) return false;
  auto done = std::make_shared<std::promise<void>>();
  auto applied = done->get_future();
  thread->post([done] { done->set_value(); });
  return applied.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

}  // namespace notification_popup
