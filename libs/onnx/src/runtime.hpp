#pragma once
// ONNX Runtime's C interface as this module uses it. No header of the runtime ships with the build: the
// functions are taken from the table of OrtGetApiBase()->GetApi(22) by slot. The table is append-only,
// so these slots hold in every later release.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include <onnx/session.hpp>

namespace onnx::ort {

struct Status;
struct Env;
struct Session;
struct SessionOptions;
struct Value;
struct MemoryInfo;
struct RunOptions;
struct TensorInfo;
struct Allocator;

inline constexpr std::uint32_t kApiVersion = 22;
inline constexpr int kOptimiseAll = 99;
inline constexpr int kElementFloat = 1;
inline constexpr int kElementInt64 = 7;
inline constexpr int kArenaAllocator = 1;
inline constexpr int kDefaultMemory = 0;
inline constexpr int kLogWarning = 2;

using LoggingFunction = void (*)(void* param, int severity, const char* category, const char* logid,
                                 const char* code_location, const char* message);

// The functions, named as in the runtime's own interface. Every function returning Status* returns null
// for success.
struct Api {
  Status* (*CreateStatus)(int code, const char* message);
  int (*GetErrorCode)(const Status*);
  const char* (*GetErrorMessage)(const Status*);
  Status* (*CreateEnvWithCustomLogger)(LoggingFunction, void* param, int level, const char* logid, Env** out);
  Status* (*CreateSessionFromArray)(const Env*, const void* data, std::size_t length, const SessionOptions*,
                                    Session** out);
  Status* (*Run)(Session*, const RunOptions*, const char* const* input_names, const Value* const* inputs,
                 std::size_t input_count, const char* const* output_names, std::size_t output_count,
                 Value** outputs);
  Status* (*CreateSessionOptions)(SessionOptions** out);
  Status* (*SetSessionGraphOptimizationLevel)(SessionOptions*, int level);
  Status* (*SetIntraOpNumThreads)(SessionOptions*, int threads);
  Status* (*SetInterOpNumThreads)(SessionOptions*, int threads);
  Status* (*SessionGetInputCount)(const Session*, std::size_t* out);
  Status* (*SessionGetOutputCount)(const Session*, std::size_t* out);
  Status* (*SessionGetInputName)(const Session*, std::size_t index, Allocator*, char** out);
  Status* (*SessionGetOutputName)(const Session*, std::size_t index, Allocator*, char** out);
  Status* (*CreateTensorWithDataAsOrtValue)(const MemoryInfo*, void* data, std::size_t byte_length,
                                            const std::int64_t* shape, std::size_t rank, int element_type,
                                            Value** out);
  Status* (*GetTensorMutableData)(Value*, void** out);
  Status* (*GetTensorElementType)(const TensorInfo*, int* out);
  Status* (*GetDimensionsCount)(const TensorInfo*, std::size_t* out);
  Status* (*GetDimensions)(const TensorInfo*, std::int64_t* dims, std::size_t count);
  Status* (*GetTensorShapeElementCount)(const TensorInfo*, std::size_t* out);
  Status* (*GetTensorTypeAndShape)(const Value*, TensorInfo** out);
  Status* (*CreateCpuMemoryInfo)(int allocator_type, int memory_type, MemoryInfo** out);
  Status* (*AllocatorFree)(Allocator*, void* p);
  Status* (*GetAllocatorWithDefaultOptions)(Allocator** out);
  void (*ReleaseEnv)(Env*);
  void (*ReleaseStatus)(Status*);
  void (*ReleaseMemoryInfo)(MemoryInfo*);
  void (*ReleaseSession)(Session*);
  void (*ReleaseValue)(Value*);
  void (*ReleaseTensorTypeAndShapeInfo)(TensorInfo*);
  void (*ReleaseSessionOptions)(SessionOptions*);
};

// Opens the library at `path` (dlopen, RTLD_LOCAL) and reads the table. Missing library or symbol:
// "ONNX Runtime library not loaded: <dlerror>"; a runtime too old for the table: its text.
std::expected<Api, ModelLoadError> open_runtime_library(const std::filesystem::path& path);

// The process's runtime: loaded from libonnxruntime.so.1 beside the executable, with the one environment
// "default", both made once by whichever thread asks first. A failure is kept and returned to every
// later caller.
struct Runtime {
  Api api;
  Env* env = nullptr;
  MemoryInfo* cpu_memory = nullptr;
  Allocator* allocator = nullptr;
};
std::expected<const Runtime*, ModelLoadError> runtime();

// How many environments this process created (for the check that concurrent first builds make one).
int environments_created();

// The runtime's error text of a non-null status, which it releases.
ModelLoadError take_error(const Api& api, Status* status);

}  // namespace onnx::ort
