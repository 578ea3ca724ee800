#pragma once
// Inference sessions of ONNX Runtime built from in-memory model bytes. The runtime library is loaded on
// the first build, by absolute path from the executable's directory; every session runs on the calling
// thread (one intra-op and one inter-op thread, all graph optimisations).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace onnx {

// The error of building a session. Its text is shown unchanged by the errors that wrap it.
struct ModelLoadError {
  enum class Kind { RuntimeFailure, ModelFileUnreadable };
  Kind kind = Kind::RuntimeFailure;
  int code = 0;          // the runtime's status code (runtime failures)
  std::string message;   // the runtime's message, or the I/O error's text
  std::string text() const;
};

// A failed run, tensor construction or output read: the runtime's message, or ours for an output of the
// wrong type or size.
struct RunError {
  int code = 0;
  std::string message;
};

// One dense row-major input tensor; the buffer must outlive the run.
struct Input {
  std::vector<std::int64_t> shape;
  std::variant<std::span<const float>, std::span<const std::int64_t>> data;
};
struct NamedInput {
  std::string name;
  Input tensor;
};

// One output, read as 32-bit floats with its shape.
struct FloatTensor {
  std::vector<std::int64_t> shape;
  std::vector<float> values;
};
// The outputs of a run in graph order, with their names.
struct Outputs {
  std::vector<std::string> names;
  std::vector<FloatTensor> tensors;
  // The output with this name, or null.
  const FloatTensor* find(std::string_view name) const;
};

class ModelSession {
 public:
  ModelSession(ModelSession&&) noexcept;
  ModelSession& operator=(ModelSession&&) noexcept;
  ~ModelSession();

  const std::vector<std::string>& input_names() const { return input_names_; }
  const std::vector<std::string>& output_names() const { return output_names_; }

  // Inputs in the graph's declared order (their count must match the graph's).
  std::expected<Outputs, RunError> run(std::span<const Input> inputs);
  // Inputs by name, in any order.
  std::expected<Outputs, RunError> run(std::span<const NamedInput> inputs);

 private:
  struct Handle;
  explicit ModelSession(std::unique_ptr<Handle> handle);
  friend std::expected<ModelSession, ModelLoadError> build_cpu_session(std::span<const std::byte> model);
  std::expected<Outputs, RunError> run_named(const std::vector<const char*>& names, std::span<const Input> inputs);

  std::unique_ptr<Handle> handle_;
  std::vector<std::string> input_names_, output_names_;
};

// One build with the processor options: no fall-back, no log line.
std::expected<ModelSession, ModelLoadError> build_cpu_session(std::span<const std::byte> model);

// The first attempt of an accelerated-first build. On Linux no accelerated provider is registered, so the
// default attempt is the processor build.
using SessionAttempt = std::function<std::expected<ModelSession, ModelLoadError>(std::span<const std::byte>)>;

// The accelerated attempt first; if it fails, one WARN (target "onnx", field `error`) and a processor
// build, whose failure is the one returned.
std::expected<ModelSession, ModelLoadError> build_onnx_session(std::span<const std::byte> model,
                                                              const SessionAttempt& first = build_cpu_session);

}  // namespace onnx
