#include <onnx/session.hpp>

#include <algorithm>

#include <base/log.hpp>

#include "runtime.hpp"

namespace onnx {
namespace {

using ort::Api;
using ort::Status;

RunError run_error(const Api& api, Status* status) {
  auto e = ort::take_error(api, status);
  return {e.code, std::move(e.message)};
}

// Releases the runtime object a guard holds when it goes out of scope.
template <class T>
struct Owned {
  T* p = nullptr;
  void (*release)(T*) = nullptr;
  Owned(void (*r)(T*)) : release(r) {}
  Owned(const Owned&) = delete;
  ~Owned() {
    if (p) release(p);
  }
};

std::expected<std::vector<std::string>, ModelLoadError> read_names(const ort::Runtime& rt, ort::Session* session,
                                                                   bool inputs) {
  const Api& a = rt.api;
  std::size_t count = 0;
  if (auto* s = (inputs ? a.SessionGetInputCount : a.SessionGetOutputCount)(session, &count))
    return std::unexpected(ort::take_error(a, s));
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) {
    char* name = nullptr;
    if (auto* s = (inputs ? a.SessionGetInputName : a.SessionGetOutputName)(session, i, rt.allocator, &name))
      return std::unexpected(ort::take_error(a, s));
    names.emplace_back(name);
    if (auto* s = a.AllocatorFree(rt.allocator, name)) a.ReleaseStatus(s);
  }
  return names;
}

// Copies one output after checking that it is a float tensor whose element count matches its shape.
std::expected<FloatTensor, RunError> read_output(const Api& a, ort::Value* value, const std::string& name) {
  Owned<ort::TensorInfo> info(a.ReleaseTensorTypeAndShapeInfo);
  if (auto* s = a.GetTensorTypeAndShape(value, &info.p)) return std::unexpected(run_error(a, s));
  int type = 0;
  if (auto* s = a.GetTensorElementType(info.p, &type)) return std::unexpected(run_error(a, s));
  if (type != ort::kElementFloat) {
    return std::unexpected(RunError{0, "output " + name + " has element type " + std::to_string(type) +
                                           ", expected 32-bit float"});
  }
  std::size_t rank = 0, count = 0;
  if (auto* s = a.GetDimensionsCount(info.p, &rank)) return std::unexpected(run_error(a, s));
  FloatTensor out;
  out.shape.resize(rank);
  if (auto* s = a.GetDimensions(info.p, out.shape.data(), rank)) return std::unexpected(run_error(a, s));
  if (auto* s = a.GetTensorShapeElementCount(info.p, &count)) return std::unexpected(run_error(a, s));
  std::size_t expected = 1;
  for (auto d : out.shape) expected = d < 0 ? SIZE_MAX : expected * static_cast<std::size_t>(d);
  if (expected != count) {
    return std::unexpected(RunError{0, "output " + name + " holds " + std::to_string(count) +
                                           " values, which does not match its shape"});
  }
  void* data = nullptr;
  if (count > 0) {
    if (auto* s = a.GetTensorMutableData(value, &data)) return std::unexpected(run_error(a, s));
    const auto* floats = static_cast<const float*>(data);
    out.values.assign(floats, floats + count);
  }
  return out;
}

std::expected<void, RunError> make_tensor(const ort::Runtime& rt, const Input& input, std::size_t index,
                                          ort::Value** out) {
  std::size_t elements = 1;
  for (auto d : input.shape) elements = d < 0 ? SIZE_MAX : elements * static_cast<std::size_t>(d);
  static std::int64_t empty_buffer = 0;  // the runtime wants a data pointer even for no elements
  void* data = nullptr;
  std::size_t held = 0, bytes = 0;
  int type = 0;
  if (const auto* f = std::get_if<std::span<const float>>(&input.data)) {
    data = const_cast<float*>(f->data());
    held = f->size();
    bytes = f->size_bytes();
    type = ort::kElementFloat;
  } else {
    const auto& i = std::get<std::span<const std::int64_t>>(input.data);
    data = const_cast<std::int64_t*>(i.data());
    held = i.size();
    bytes = i.size_bytes();
    type = ort::kElementInt64;
  }
  if (held != elements) {
    return std::unexpected(RunError{0, "input " + std::to_string(index) + " holds " + std::to_string(held) +
                                           " values, which does not match its shape"});
  }
  if (!data) data = &empty_buffer;
  if (auto* s = rt.api.CreateTensorWithDataAsOrtValue(rt.cpu_memory, data, bytes, input.shape.data(),
                                                      input.shape.size(), type, out))
    return std::unexpected(run_error(rt.api, s));
  return {};
}

}  // namespace

std::string ModelLoadError::text() const {
  if (kind == Kind::ModelFileUnreadable) return "failed to read model from path: " + message;
  return message;
}

const FloatTensor* Outputs::find(std::string_view name) const {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return &tensors[i];
  }
  return nullptr;
}

struct ModelSession::Handle {
  const ort::Runtime* rt;
  ort::Session* session;
  ~Handle() { rt->api.ReleaseSession(session); }
};

ModelSession::ModelSession(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
ModelSession::ModelSession(ModelSession&&) noexcept = default;
ModelSession& ModelSession::operator=(ModelSession&&) noexcept = default;
ModelSession::~ModelSession() = default;

std::expected<Outputs, RunError> ModelSession::run(std::span<const Input> inputs) {
  if (inputs.size() != input_names_.size()) {
    return std::unexpected(RunError{0, "the model takes " + std::to_string(input_names_.size()) + " inputs, " +
                                           std::to_string(inputs.size()) + " given"});
  }
  std::vector<const char*> names;
  for (const auto& n : input_names_) names.push_back(n.c_str());
  return run_named(names, inputs);
}

std::expected<Outputs, RunError> ModelSession::run(std::span<const NamedInput> inputs) {
  std::vector<const char*> names;
  std::vector<Input> tensors;
  for (const auto& i : inputs) {
    names.push_back(i.name.c_str());
    tensors.push_back(i.tensor);
  }
  return run_named(names, tensors);
}

std::expected<Outputs, RunError> ModelSession::run_named(const std::vector<const char*>& names,
                                                         std::span<const Input> inputs) {
  const ort::Runtime& rt = *handle_->rt;
  const Api& a = rt.api;
  std::vector<ort::Value*> values(inputs.size(), nullptr);
  std::vector<ort::Value*> results(output_names_.size(), nullptr);
  struct Release {
    const Api& a;
    std::vector<ort::Value*>& v;
    ~Release() {
      for (auto* p : v)
        if (p) a.ReleaseValue(p);
    }
  } release_inputs{a, values}, release_outputs{a, results};

  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (auto made = make_tensor(rt, inputs[i], i, &values[i]); !made) return std::unexpected(made.error());
  }
  std::vector<const char*> output_names;
  for (const auto& n : output_names_) output_names.push_back(n.c_str());
  if (auto* s = a.Run(handle_->session, nullptr, names.data(), values.data(), values.size(), output_names.data(),
                      output_names.size(), results.data()))
    return std::unexpected(run_error(a, s));

  Outputs out;
  out.names = output_names_;
  for (std::size_t i = 0; i < results.size(); ++i) {
    auto tensor = read_output(a, results[i], output_names_[i]);
    if (!tensor) return std::unexpected(tensor.error());
    out.tensors.push_back(std::move(*tensor));
  }
  return out;
}

std::expected<ModelSession, ModelLoadError> build_cpu_session(std::span<const std::byte> model) {
  auto rt = ort::runtime();
  if (!rt) return std::unexpected(rt.error());
  const Api& a = (*rt)->api;

  Owned<ort::SessionOptions> options(a.ReleaseSessionOptions);
  if (auto* s = a.CreateSessionOptions(&options.p)) return std::unexpected(ort::take_error(a, s));
  if (auto* s = a.SetIntraOpNumThreads(options.p, 1)) return std::unexpected(ort::take_error(a, s));
  if (auto* s = a.SetInterOpNumThreads(options.p, 1)) return std::unexpected(ort::take_error(a, s));
  if (auto* s = a.SetSessionGraphOptimizationLevel(options.p, ort::kOptimiseAll))
    return std::unexpected(ort::take_error(a, s));

  ort::Session* session = nullptr;
  if (auto* s = a.CreateSessionFromArray((*rt)->env, model.data(), model.size(), options.p, &session))
    return std::unexpected(ort::take_error(a, s));
  ModelSession built(std::unique_ptr<ModelSession::Handle>(new ModelSession::Handle{*rt, session}));

  auto inputs = read_names(**rt, session, true);
  if (!inputs) return std::unexpected(inputs.error());
  auto outputs = read_names(**rt, session, false);
  if (!outputs) return std::unexpected(outputs.error());
  built.input_names_ = std::move(*inputs);
  built.output_names_ = std::move(*outputs);
  return built;
}

std::expected<ModelSession, ModelLoadError> build_onnx_session(std::span<const std::byte> model,
                                                              const SessionAttempt& first) {
  auto accelerated = first(model);
  if (accelerated) return accelerated;
  base::log::warn("onnx", "accelerated session unavailable, falling back to CPU", {{"error", accelerated.error().text()}});
  return build_cpu_session(model);
}

}  // namespace onnx
