#include "pulse/connection.hpp"

#include <charconv>

#include <pulse/pulseaudio.h>

namespace pulse {

namespace {

using Clock = std::chrono::steady_clock;

constexpr Duration kSlice{50};  // how often a long wait looks at the stop flag

std::map<std::string, std::string> read_properties(pa_proplist* list) {
  std::map<std::string, std::string> out;
  if (!list) return out;
  void* state = nullptr;
  while (const char* key = pa_proplist_iterate(list, &state)) {
    if (const char* value = pa_proplist_gets(list, key)) out.emplace(key, value);
  }
  return out;
}

template <class Info>
void read_common(const Info* i, DeviceInfo& d) {
  d.index = i->index;
  d.name = i->name ? i->name : "";
  d.description = i->description ? i->description : "";
  d.driver = i->driver ? i->driver : "";
  d.properties = read_properties(i->proplist);
  if (i->volume.channels > 0) {
    d.volume = static_cast<float>(pa_cvolume_avg(&i->volume)) / static_cast<float>(PA_VOLUME_NORM);
  }
  d.muted = i->mute != 0;
  if (i->active_port) {
    d.active_port_name = i->active_port->name ? i->active_port->name : "";
    d.active_port_type = static_cast<int>(i->active_port->type);
  }
  d.sample_rate = i->sample_spec.rate;
  d.channels = i->sample_spec.channels;
  d.sample_format = static_cast<std::uint32_t>(i->sample_spec.format);
  d.owner_module = i->owner_module;
}

void read_extra(const pa_sink_info* i, DeviceInfo& d) {
  d.monitor_source = i->monitor_source_name ? i->monitor_source_name : "";
}
void read_extra(const pa_source_info* i, DeviceInfo& d) { d.is_monitor = i->monitor_of_sink != PA_INVALID_INDEX; }

template <class Info>
void on_device(pa_context*, const Info* i, int eol, void* user) {
  auto* s = static_cast<ListState*>(user);
  if (eol < 0) s->failed = true;
  if (eol != 0) {
    s->done = true;
    return;
  }
  DeviceInfo d;
  read_common(i, d);
  read_extra(i, d);
  s->items.push_back(std::move(d));
}

}  // namespace

std::expected<std::unique_ptr<Connection>, std::string> Connection::open(std::string_view client_name,
                                                                         Duration limit,
                                                                         const std::atomic<bool>* stop) {
  pa_mainloop* mainloop = pa_mainloop_new();
  if (!mainloop) return std::unexpected(std::string("cannot create the audio server mainloop"));
  const std::string name(client_name);
  pa_context* context = pa_context_new(pa_mainloop_get_api(mainloop), name.c_str());
  if (!context) {
    pa_mainloop_free(mainloop);
    return std::unexpected(std::string("cannot create the audio server context"));
  }
  std::unique_ptr<Connection> connection(new Connection(mainloop, context, stop));
  const auto failure = [&] {
    if (pa_context_errno(context) == PA_ERR_CONNECTIONREFUSED) return std::string(kServerNotRunning);
    return connection->last_error();
  };
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return std::unexpected(failure());
  bool ready = false, failed = false;
  connection->run_until(
      [&] {
        const auto state = pa_context_get_state(context);
        ready = state == PA_CONTEXT_READY;
        failed = !PA_CONTEXT_IS_GOOD(state);
        return ready || failed;
      },
      limit);
  if (ready) return connection;
  if (failed) return std::unexpected(failure());
  return std::unexpected(std::string(kConnectTimedOut));
}

Connection::~Connection() {
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  pa_mainloop_free(mainloop_);
}

bool Connection::healthy() const { return PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); }

std::string Connection::last_error() const {
  const int code = pa_context_errno(context_);
  if (code == PA_OK) return stop_ && stop_->load() ? "stopped" : "timed out waiting for the audio server";
  return pa_strerror(code);
}

bool Connection::iterate(Duration limit) {
  const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
  if (pa_mainloop_prepare(mainloop_, static_cast<int>(usec)) < 0) return false;
  if (pa_mainloop_poll(mainloop_) < 0) return false;
  if (pa_mainloop_dispatch(mainloop_) < 0) return false;
  return true;
}

bool Connection::iterate_until_interrupted(const std::atomic<bool>& interrupted) {
  if (pa_mainloop_prepare(mainloop_, -1) < 0) return false;
  // The preparation empties the loop's wake-up pipe: a flag set before this look is seen here (and the
  // poll is made to return at once), one set after it comes with a wake() that fills the pipe again.
  if (interrupted.load()) wake();
  if (pa_mainloop_poll(mainloop_) < 0) return false;
  if (pa_mainloop_dispatch(mainloop_) < 0) return false;
  return true;
}

void Connection::wake() const { pa_mainloop_wakeup(mainloop_); }

void Connection::dispatch_pending(int max_passes) {
  for (int pass = 0; pass < max_passes && pa_mainloop_iterate(mainloop_, 0, nullptr) > 0; ++pass) {
  }
}

bool Connection::run_until(const std::function<bool()>& done, Duration limit) {
  const auto deadline = Clock::now() + limit;
  // Events already queued are dispatched before the first look.
  while (!done()) {
    if (stop_ && stop_->load()) return false;
    if (!healthy() && pa_context_get_state(context_) != PA_CONTEXT_UNCONNECTED) return done();
    const auto left = std::chrono::duration_cast<Duration>(deadline - Clock::now());
    if (left <= Duration::zero()) return false;
    if (!iterate(std::min(left, kSlice))) return false;
  }
  return true;
}

bool Connection::wait(pa_operation* operation, Duration limit) {
  if (!operation) return false;
  const bool finished =
      run_until([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, limit);
  if (!finished) pa_operation_cancel(operation);
  pa_operation_unref(operation);
  return finished;
}

std::expected<ServerInfo, std::string> Connection::server_info() {
  struct State {
    ServerInfo info;
    bool got = false;
  } state;
  auto* op = pa_context_get_server_info(
      context_,
      [](pa_context*, const pa_server_info* i, void* user) {
        auto* s = static_cast<State*>(user);
        if (!i) return;
        s->info.default_sink = i->default_sink_name ? i->default_sink_name : "";
        s->info.default_source = i->default_source_name ? i->default_source_name : "";
        s->got = true;
      },
      &state);
  if (!wait(op) || !state.got) return std::unexpected(last_error());
  return state.info;
}

std::expected<std::vector<DeviceInfo>, std::string> Connection::sinks() {
  ListState state;
  return finish_list(pa_context_get_sink_info_list(context_, on_device<pa_sink_info>, &state), state);
}

std::expected<std::vector<DeviceInfo>, std::string> Connection::sources() {
  ListState state;
  return finish_list(pa_context_get_source_info_list(context_, on_device<pa_source_info>, &state), state);
}

std::expected<std::vector<DeviceInfo>, std::string> Connection::finish_list(pa_operation* operation,
                                                                            ListState& state) {
  if (!wait(operation) || state.failed || !state.done) return std::unexpected(last_error());
  return std::move(state.items);
}

namespace {

std::optional<std::string> property(const pa_proplist* properties, const char* key) {
  const char* value = properties ? pa_proplist_gets(properties, key) : nullptr;
  if (!value) return std::nullopt;
  return std::string(value);
}

// "application.process.id" when it is a decimal number.
std::optional<std::int64_t> process_id_of(const pa_proplist* properties) {
  const auto text = property(properties, PA_PROP_APPLICATION_PROCESS_ID);
  if (!text || text->empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

}  // namespace

namespace {

// One listing of streams, each converted as it arrives.
template <class Item>
struct Listing {
  std::vector<Item> items;
  bool done = false;
  bool failed = false;
};

template <class Item, class Raw, Item (*convert)(const Raw*)>
void on_listed(pa_context*, const Raw* raw, int eol, void* user) {
  auto* listing = static_cast<Listing<Item>*>(user);
  if (eol < 0) listing->failed = true;
  if (eol != 0) {
    listing->done = true;
    return;
  }
  listing->items.push_back(convert(raw));
}

template <class Item>
std::expected<std::vector<Item>, std::string> finish_listing(Connection& connection, pa_operation* operation,
                                                             Listing<Item>& listing) {
  if (!connection.wait(operation) || listing.failed || !listing.done) return std::unexpected(connection.last_error());
  return std::move(listing.items);
}

SourceOutputInfo source_output_of(const pa_source_output_info* o) {
  SourceOutputInfo out;
  out.index = o->index;
  out.source = o->source;
  out.corked = o->corked != 0;
  out.process_id = process_id_of(o->proplist);
  out.process_binary = property(o->proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
  out.application_name = property(o->proplist, PA_PROP_APPLICATION_NAME);
  return out;
}

SinkInputInfo sink_input_of(const pa_sink_input_info* i) {
  SinkInputInfo in;
  in.index = i->index;
  in.sink = i->sink;
  in.corked = i->corked != 0;
  in.process_id = process_id_of(i->proplist);
  return in;
}

}  // namespace

std::expected<std::vector<SourceOutputInfo>, std::string> Connection::source_outputs() {
  Listing<SourceOutputInfo> listing;
  auto* op = pa_context_get_source_output_info_list(
      context_, on_listed<SourceOutputInfo, pa_source_output_info, source_output_of>, &listing);
  return finish_listing(*this, op, listing);
}

std::expected<std::vector<SinkInputInfo>, std::string> Connection::sink_inputs() {
  Listing<SinkInputInfo> listing;
  auto* op = pa_context_get_sink_input_info_list(context_, on_listed<SinkInputInfo, pa_sink_input_info, sink_input_of>,
                                                 &listing);
  return finish_listing(*this, op, listing);
}

namespace {
struct Outcome {
  bool done = false;
  bool success = false;
};
void on_success(pa_context*, int success, void* user) {
  auto* o = static_cast<Outcome*>(user);
  o->done = true;
  o->success = success != 0;
}
}  // namespace

std::expected<void, std::string> Connection::set_default_sink(const std::string& name) {
  Outcome outcome;
  if (!wait(pa_context_set_default_sink(context_, name.c_str(), on_success, &outcome)) || !outcome.success) {
    return std::unexpected(last_error());
  }
  return {};
}

std::expected<void, std::string> Connection::set_default_source(const std::string& name) {
  Outcome outcome;
  if (!wait(pa_context_set_default_source(context_, name.c_str(), on_success, &outcome)) || !outcome.success) {
    return std::unexpected(last_error());
  }
  return {};
}

}  // namespace pulse
