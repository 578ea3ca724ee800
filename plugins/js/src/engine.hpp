#pragma once
// The script engine's process-wide state. The first context initialises the engine (JS_Init) once;
// at the process's exit the engine asks every live context to stop, waits until they are gone and
// shuts down (JS_ShutDown), without which the engine's own static objects fail as the library unloads.
#include <cstddef>
#include <expected>
#include <memory>
#include <string>

struct JSContext;

namespace js_plugin {

// A runtime with its one context, known to the engine while it lives. Create and destroy it on the
// thread that uses it.
class EngineContext {
 public:
  // Fails with the engine's description when it cannot be initialised or the context not created.
  static std::expected<std::unique_ptr<EngineContext>, std::string> create(std::size_t heap_bytes);
  ~EngineContext();
  EngineContext(const EngineContext&) = delete;
  EngineContext& operator=(const EngineContext&) = delete;

  JSContext* get() const { return cx_; }

 private:
  explicit EngineContext(JSContext* cx) : cx_(cx) {}
  JSContext* cx_;
};

// True once the process exits: a running script is to stop.
bool engine_stopping();

}  // namespace js_plugin
