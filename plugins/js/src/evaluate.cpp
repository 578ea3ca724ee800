#include "js-plugin/evaluate.hpp"

#include "engine.hpp"
#include "js-plugin/number_text.hpp"
#include "watchdog.hpp"

#include <js/CallAndConstruct.h>
#include <js/CharacterEncoding.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Exception.h>
#include <js/Interrupt.h>
#include <js/JSON.h>
#include <js/MemoryMetrics.h>
#include <js/SourceText.h>
#include <js/String.h>
#include <jsapi.h>
#include <jsfriendapi.h>

#include <malloc.h>

#include <algorithm>

namespace js_plugin {

namespace {

using Clock = std::chrono::steady_clock;
using Text = std::expected<std::string, JsError>;

JSClass kGlobalClass = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps};

// The heap is measured at most this often, and never for more than a tenth of the run time: a
// measurement walks every cell, so it costs more as the heap grows (the garbage-collected part of it
// is capped by the engine itself).
constexpr auto kMeasureGap = std::chrono::milliseconds(5);
constexpr int kMeasureShare = 10;

JsError script_exception() { return {std::string(kScriptException)}; }

std::size_t allocated_size(const void* block) { return malloc_usable_size(const_cast<void*>(block)); }

// The engine's memory: its cells, the arenas they sit in, and what they own outside them (object
// slots and elements, string characters, array buffer contents).
std::size_t heap_in_use(JSContext* cx) {
  JS::ServoSizes sizes;
  if (!JS::AddServoSizeOf(cx, allocated_size, nullptr, &sizes)) return 0;
  return sizes.gcHeapUsed + sizes.gcHeapUnused + sizes.gcHeapAdmin + sizes.mallocHeap + sizes.nonHeap;
}

// What the interrupt callback checks, held as the context's private data.
struct RunLimits {
  const Watchdog* watchdog = nullptr;  // set once the script is about to run
  std::size_t heap_bytes = 0;
  Clock::time_point next_measure{};
};

bool keep_running(JSContext* cx) {
  auto& limits = *static_cast<RunLimits*>(JS_GetContextPrivate(cx));
  if (engine_stopping()) return false;
  if (!limits.watchdog) return true;
  if (limits.watchdog->expired()) return false;
  const auto start = Clock::now();
  if (start < limits.next_measure) return true;
  bool within = heap_in_use(cx) <= limits.heap_bytes;
  if (!within) {
    // Garbage not yet collected is no reason to stop: only what the script still holds counts.
    JS_GC(cx);
    within = heap_in_use(cx) <= limits.heap_bytes;
  }
  const auto end = Clock::now();
  limits.next_measure = end + std::max<Clock::duration>(kMeasureGap, kMeasureShare * (end - start));
  return within;  // false ends the script at once: no handler of the script runs
}

Text string_text(JSContext* cx, JS::HandleString string, std::size_t max_bytes) {
  // A long string may be a rope of a few pieces: it is not flattened, nor copied, past the heap bound.
  if (JS_GetStringLength(string) > max_bytes) return std::unexpected(script_exception());
  JSLinearString* linear = JS_EnsureLinearString(cx, string);
  if (!linear) return std::unexpected(JsError{"the script's value could not be read as text"});
  const std::size_t length = JS::GetDeflatedUTF8StringLength(linear);
  if (length > max_bytes) return std::unexpected(script_exception());
  std::string text(length, '\0');
  text.resize(JS::DeflateStringToUTF8Buffer(linear, mozilla::Span<char>(text.data(), text.size())));
  return text;
}

struct JsonOutput {
  std::u16string text;
  std::size_t max_units = 0;
  bool top_level_seen = false;
  bool nothing = false;  // the value serialises to undefined
};

bool collect_json(const char16_t* chunk, std::uint32_t length, void* data) {
  auto& out = *static_cast<JsonOutput*>(data);
  if (out.text.size() + length > out.max_units) return false;
  out.text.append(chunk, length);
  return true;
}

// A replacer that changes nothing. Its first call sees the top-level value after its toJSON: when that
// is undefined, a function or a symbol, JSON.stringify answers undefined, where the engine's
// serialisation call writes "null".
bool note_top_level(JSContext*, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  auto& out = *static_cast<JsonOutput*>(js::GetFunctionNativeReserved(&args.callee(), 0).toPrivate());
  const JS::Value value = args.get(1);
  if (!out.top_level_seen) {
    out.top_level_seen = true;
    out.nothing = value.isUndefined() || value.isSymbol() || (value.isObject() && JS::IsCallable(&value.toObject()));
  }
  args.rval().set(value);
  return true;
}

Text json_text(JSContext* cx, JS::HandleValue value, std::size_t max_bytes) {
  JsonOutput out{.max_units = max_bytes / 2};
  JSFunction* function = js::NewFunctionWithReserved(cx, note_top_level, 2, 0, "replacer");
  if (!function) return std::unexpected(script_exception());
  JS::RootedObject replacer(cx, JS_GetFunctionObject(function));
  js::SetFunctionNativeReserved(replacer, 0, JS::PrivateValue(&out));
  JS::RootedValue input(cx, value);
  if (!JS_Stringify(cx, &input, replacer, JS::NullHandleValue, collect_json, &out))
    return std::unexpected(script_exception());
  if (out.nothing) return std::string("undefined");
  JS::RootedString string(cx, JS_NewUCStringCopyN(cx, out.text.data(), out.text.size()));
  if (!string) return std::unexpected(script_exception());
  return string_text(cx, string, max_bytes);
}

Text value_text(JSContext* cx, JS::HandleValue value, std::size_t max_bytes) {
  if (value.isUndefined()) return std::string("undefined");
  if (value.isNull()) return std::string("null");
  if (value.isBoolean()) return std::string(value.toBoolean() ? "true" : "false");
  if (value.isInt32()) return std::to_string(value.toInt32());
  if (value.isDouble()) return number_text(value.toDouble());
  if (value.isString()) {
    JS::RootedString string(cx, value.toString());
    return string_text(cx, string, max_bytes);
  }
  return json_text(cx, value, max_bytes);
}

Text run(JSContext* cx, std::string_view code, const EvalBounds& bounds, RunLimits& limits) {
  JS::RealmOptions options;
  JS::RootedObject global(cx, JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, options));
  if (!global) return std::unexpected(JsError{"the script engine could not create a context"});
  JSAutoRealm realm(cx, global);

  JS::CompileOptions compile(cx);
  compile.setFileAndLine("script", 1).setForceStrictMode();
  JS::SourceText<mozilla::Utf8Unit> source;
  if (!source.init(cx, code.data(), code.size(), JS::SourceOwnership::Borrowed))
    return std::unexpected(script_exception());

  // The bounds hold while the value is read back too: a toJSON of the script runs then.
  Watchdog watchdog(cx, Clock::now() + bounds.time, kMeasureGap);
  limits.watchdog = &watchdog;
  JS::RootedValue value(cx);
  if (!JS::Evaluate(cx, compile, source, &value)) return std::unexpected(script_exception());
  return value_text(cx, value, bounds.heap_bytes);
}

}  // namespace

Text evaluate_script(std::string_view code, const EvalBounds& bounds) {
  if (const auto zero = code.find('\0'); zero != std::string_view::npos)
    return std::unexpected(JsError{"the script holds a zero byte (U+0000) at byte " + std::to_string(zero)});
  auto owned = EngineContext::create(bounds.heap_bytes);
  if (!owned) return std::unexpected(JsError{owned.error()});
  JSContext* cx = (*owned)->get();
  RunLimits limits{.heap_bytes = bounds.heap_bytes};
  JS_SetContextPrivate(cx, &limits);
  if (!JS_AddInterruptCallback(cx, keep_running))
    return std::unexpected(JsError{"the script engine could not create a runtime"});
  auto text = run(cx, code, bounds, limits);  // its watchdog is joined before the context goes
  limits.watchdog = nullptr;
  JS_ClearPendingException(cx);
  return text;
}

}  // namespace js_plugin
