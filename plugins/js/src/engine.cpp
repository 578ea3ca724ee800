#include "engine.hpp"

#include <js/AllocPolicy.h>
#include <js/ArrayBuffer.h>
#include <js/BuildId.h>
#include <js/Context.h>
#include <js/ContextOptions.h>
#include <js/Initialization.h>
#include <js/Interrupt.h>
#include <js/Stack.h>
#include <jsfriendapi.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

namespace js_plugin {

namespace {

struct Engine {
  std::mutex mutex;
  std::condition_variable released;
  std::set<JSContext*> live;  // those the exit may ask to stop
  std::size_t existing = 0;    // contexts being created, alive or being destroyed
  std::atomic<bool> stopping{false};
  std::string failure;  // set once, by the initialisation
};

// Never destroyed: the exit hook and blocking threads may use it while static objects go.
Engine& engine() {
  static auto* state = new Engine;
  return *state;
}

// The stack this thread may give the engine: its own, less room for the frames the engine does not count.
std::size_t native_stack_quota() {
  std::size_t size = 0;
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
  }
  if (size == 0) size = std::size_t{1} << 20;
  constexpr std::size_t margin = 256 * 1024;
  return size > 4 * margin ? size - margin : size * 3 / 4;
}

// The self-hosted code (the built-ins the engine writes in JavaScript) as the first runtime compiled
// it; later runtimes decode it instead of compiling it again. Kept until the process ends.
std::atomic<const std::vector<std::uint8_t>*> self_hosted_cache{nullptr};

// The cache never leaves the process, so the engine's build is all that its build id needs to name.
bool build_id(JS::BuildIdCharVector* id) {
  const std::string name = "brevanto-js-mozjs-" + std::to_string(MOZJS_MAJOR_VERSION) + "." +
                           std::to_string(MOZJS_MINOR_VERSION);
  return id->append(name.data(), name.size());
}

bool keep_self_hosted_code(JSContext*, JS::SelfHostedCache compiled) {
  auto* copy = new std::vector<std::uint8_t>(compiled.begin(), compiled.end());
  const std::vector<std::uint8_t>* none = nullptr;
  if (!self_hosted_cache.compare_exchange_strong(none, copy)) delete copy;  // another runtime kept it first
  return true;
}

// The options are set before any code runs: no WebAssembly (the standard built-ins of the language
// only), a stack bound, and the engine's own job queue, which holds what a promise would run later and
// is never run, so that no promise is awaited.
bool prepare(JSContext* cx) {
  JS_SetNativeStackQuota(cx, native_stack_quota());
  JS::ContextOptionsRef(cx).setWasm(false);
  if (!js::UseInternalJobQueues(cx)) return false;
  if (const auto* cache = self_hosted_cache.load())
    return JS::InitSelfHostedCode(cx, JS::SelfHostedCache(cache->data(), cache->size()));
  return JS::InitSelfHostedCode(cx, nullptr, keep_self_hosted_code);
}

void shut_down_at_exit() {
  auto& state = engine();
  std::unique_lock lock(state.mutex);
  state.stopping.store(true);
  for (JSContext* cx : state.live) JS_RequestInterruptCallback(cx);
  state.released.wait(lock, [&] { return state.existing == 0; });
  JS_ShutDown();
}

std::expected<void, std::string> initialise_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto& state = engine();
    if (const char* diagnostic = JS_InitWithFailureDiagnostic()) {
      state.failure = std::string("the script engine could not be initialised: ") + diagnostic;
      return;
    }
    JS::SetProcessBuildIdOp(build_id);
    // An array buffer stays below 2 GiB: one built-in call allocates no more before a bound is checked.
    JS::SetLargeArrayBuffersEnabled(false);
    std::atexit(shut_down_at_exit);
  });
  if (!engine().failure.empty()) return std::unexpected(engine().failure);
  return {};
}

}  // namespace

std::expected<std::unique_ptr<EngineContext>, std::string> EngineContext::create(std::size_t heap_bytes) {
  if (auto ready = initialise_once(); !ready) return std::unexpected(ready.error());
  auto& state = engine();
  {
    std::lock_guard lock(state.mutex);
    if (state.stopping.load()) return std::unexpected(std::string("the script engine is shutting down"));
    ++state.existing;
  }
  // Created and destroyed outside the lock, so that parallel evaluations do not wait for each other.
  JSContext* cx = JS_NewContext(static_cast<std::uint32_t>(std::min<std::size_t>(heap_bytes, UINT32_MAX)));
  {
    std::lock_guard lock(state.mutex);
    if (!cx) {
      --state.existing;
      state.released.notify_all();
      return std::unexpected(std::string("the script engine could not create a runtime"));
    }
    state.live.insert(cx);
    if (state.stopping.load()) JS_RequestInterruptCallback(cx);  // the exit began while it was made
  }
  auto context = std::unique_ptr<EngineContext>(new EngineContext(cx));
  if (!prepare(cx)) return std::unexpected(std::string("the script engine could not create a runtime"));
  return context;
}

EngineContext::~EngineContext() {
  auto& state = engine();
  {
    std::lock_guard lock(state.mutex);
    state.live.erase(cx_);
  }
  JS_DestroyContext(cx_);
  std::lock_guard lock(state.mutex);
  --state.existing;
  state.released.notify_all();
}

bool engine_stopping() { return engine().stopping.load(); }

}  // namespace js_plugin
