// The stage sessions on ONNX Runtime.
#include "aec/processor.hpp"

#include <onnx/models.hpp>
#include <onnx/session.hpp>

namespace aec {
namespace {

const std::vector<std::int64_t> kStateShape{1, 2, 128, 2};

std::string shape_text(const std::vector<std::int64_t>& shape) {
  std::string out;
  for (auto d : shape) out += (out.empty() ? "" : ", ") + std::to_string(d);
  return "[" + out + "]";
}

class RuntimeStage final : public StageSession {
 public:
  explicit RuntimeStage(onnx::ModelSession session) : session_(std::move(session)) {}

  // Inputs in graph order: the stage's first input, the state, the second input.
  std::expected<StageOutput, AecError> run(std::span<const float> first, std::span<const float> second,
                                           std::span<const float> state) override {
    const auto len = static_cast<std::int64_t>(first.size());
    const std::vector<onnx::Input> inputs{{{1, 1, len}, first},
                                          {kStateShape, state},
                                          {{1, 1, static_cast<std::int64_t>(second.size())}, second}};
    auto out = session_.run(inputs);
    if (!out) return std::unexpected(AecError{AecError::Kind::OrtError, out.error().message});
    auto* block = out->find("Identity");
    if (!block) return std::unexpected(AecError{AecError::Kind::MissingOutput, "Identity"});
    auto* next = out->find("Identity_1");
    if (!next) return std::unexpected(AecError{AecError::Kind::MissingOutput, "Identity_1"});
    if (next->shape != kStateShape) {
      return std::unexpected(AecError{AecError::Kind::ShapeError, "Identity_1 has shape " + shape_text(next->shape) +
                                                                      ", expected " + shape_text(kStateShape)});
    }
    return StageOutput{std::move(block->values), std::move(next->values)};
  }

 private:
  onnx::ModelSession session_;
};

std::expected<std::unique_ptr<StageSession>, std::string> build_stage(std::span<const std::byte> bytes) {
  auto session = onnx::build_cpu_session(bytes);
  if (!session) return std::unexpected(session.error().text());
  return std::make_unique<RuntimeStage>(std::move(*session));
}

}  // namespace

StageLoader runtime_stage_loader(std::span<const std::byte> stage1, std::span<const std::byte> stage2) {
  return [stage1, stage2](int stage) { return build_stage(stage == 1 ? stage1 : stage2); };
}

StageLoader embedded_stage_loader() {
  return [](int stage) -> std::expected<std::unique_ptr<StageSession>, std::string> {
    auto bytes = onnx::embedded_model(stage == 1 ? onnx::Model::EchoStage1 : onnx::Model::EchoStage2);
    if (!bytes) return std::unexpected(bytes.error().text());
    return build_stage(*bytes);
  };
}

}  // namespace aec
