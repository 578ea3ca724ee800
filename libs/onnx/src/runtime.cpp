#include "runtime.hpp"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <system_error>

#include <base/log.hpp>

namespace onnx::ort {
namespace {

struct ApiBase {
  const void* (*GetApi)(std::uint32_t version);
  const char* (*GetVersionString)();
};

template <class F>
void take(F& out, const void* const* table, std::size_t slot) {
  out = reinterpret_cast<F>(const_cast<void*>(table[slot]));
}

ModelLoadError not_loaded(std::string detail) {
  return {ModelLoadError::Kind::RuntimeFailure, 0, "ONNX Runtime library not loaded: " + std::move(detail)};
}

// The runtime's own messages, under the target the log filter keeps at warn.
void forward_runtime_message(void*, int severity, const char* category, const char*, const char* location,
                             const char* message) {
  auto level = base::log::Level::error;
  if (severity <= 0) level = base::log::Level::trace;
  else if (severity == 1) level = base::log::Level::info;
  else if (severity == 2) level = base::log::Level::warn;
  base::log::emit(level, "onnx_runtime", "runtime_message",
                  {{"message", message ? message : ""},
                   {"category", category ? category : ""},
                   {"location", location ? location : ""}});
}

std::atomic<int> environment_count{0};

std::expected<const Runtime*, ModelLoadError> make_runtime() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(not_loaded("cannot find the executable: " + ec.message()));
  auto api = open_runtime_library(exe.parent_path() / "libonnxruntime.so.1");
  if (!api) return std::unexpected(api.error());

  static Runtime runtime;
  runtime.api = *api;
  const auto& a = runtime.api;
  if (auto* s = a.CreateEnvWithCustomLogger(forward_runtime_message, nullptr, kLogWarning, "default", &runtime.env))
    return std::unexpected(take_error(a, s));
  environment_count.fetch_add(1);
  if (auto* s = a.CreateCpuMemoryInfo(kArenaAllocator, kDefaultMemory, &runtime.cpu_memory))
    return std::unexpected(take_error(a, s));
  if (auto* s = a.GetAllocatorWithDefaultOptions(&runtime.allocator)) return std::unexpected(take_error(a, s));
  return &runtime;
}

}  // namespace

ModelLoadError take_error(const Api& api, Status* status) {
  ModelLoadError error{ModelLoadError::Kind::RuntimeFailure, api.GetErrorCode(status), api.GetErrorMessage(status)};
  api.ReleaseStatus(status);
  return error;
}

std::expected<Api, ModelLoadError> open_runtime_library(const std::filesystem::path& path) {
  // Never unloaded: sessions and the environment live for the process.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) return std::unexpected(not_loaded(dlerror()));
  auto* get_base = reinterpret_cast<const ApiBase* (*)()>(dlsym(library, "OrtGetApiBase"));
  if (!get_base) return std::unexpected(not_loaded(dlerror()));
  const ApiBase* base = get_base();
  const auto* table = base ? static_cast<const void* const*>(base->GetApi(kApiVersion)) : nullptr;
  if (!table) {
    return std::unexpected(not_loaded("the library does not provide version " + std::to_string(kApiVersion) +
                                      " of the interface"));
  }
  Api a{};
  take(a.CreateStatus, table, 0);
  take(a.GetErrorCode, table, 1);
  take(a.GetErrorMessage, table, 2);
  take(a.CreateEnvWithCustomLogger, table, 4);
  take(a.CreateSessionFromArray, table, 8);
  take(a.Run, table, 9);
  take(a.CreateSessionOptions, table, 10);
  take(a.SetSessionGraphOptimizationLevel, table, 23);
  take(a.SetIntraOpNumThreads, table, 24);
  take(a.SetInterOpNumThreads, table, 25);
  take(a.SessionGetInputCount, table, 30);
  take(a.SessionGetOutputCount, table, 31);
  take(a.SessionGetInputName, table, 36);
  take(a.SessionGetOutputName, table, 37);
  take(a.CreateTensorWithDataAsOrtValue, table, 49);
  take(a.GetTensorMutableData, table, 51);
  take(a.GetTensorElementType, table, 60);
  take(a.GetDimensionsCount, table, 61);
  take(a.GetDimensions, table, 62);
  take(a.GetTensorShapeElementCount, table, 64);
  take(a.GetTensorTypeAndShape, table, 65);
  take(a.CreateCpuMemoryInfo, table, 69);
  take(a.AllocatorFree, table, 76);
  take(a.GetAllocatorWithDefaultOptions, table, 78);
  take(a.ReleaseEnv, table, 92);
  take(a.ReleaseStatus, table, 93);
  take(a.ReleaseMemoryInfo, table, 94);
  take(a.ReleaseSession, table, 95);
  take(a.ReleaseValue, table, 96);
  take(a.ReleaseTensorTypeAndShapeInfo, table, 99);
  take(a.ReleaseSessionOptions, table, 100);
  return a;
}

std::expected<const Runtime*, ModelLoadError> runtime() {
  static const auto made = make_runtime();  // thread-safe one-time initialisation
  return made;
}

int environments_created() { return environment_count.load(); }

}  // namespace onnx::ort
