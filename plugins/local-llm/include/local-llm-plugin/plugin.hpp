#pragma once
// The `local-llm` plugin: the catalogue of downloadable on-device models, their files in the LLM model
// directory (<global base>/models/llm), the local model server's address (none here) and the
// foundation-model bridge (unsupported here). It runs no model.
//
// Commands: models_dir, list_supported_model, list_downloaded_model, list_custom_models, server_url,
// foundation_model_availability, foundation_model_begin, foundation_model_cancel,
// foundation_model_generate. Set-up resolves the global base directory, moves model files left there
// by earlier versions into the LLM model directory and registers `LocalLlmState`.
#include <async/mutex.hpp>
#include <host/plugin.hpp>
#include <local-model/gguf.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace local_llm_plugin {

host::Plugin init_local_llm_plugin();

struct LocalLlmState {
  struct Inner {
    std::optional<std::string> server;  // the local model server's address: never set on this platform
  };
  std::shared_ptr<async::Mutex> lock = std::make_shared<async::Mutex>();
  std::shared_ptr<Inner> inner = std::make_shared<Inner>();
};

// <models base>/llm, where the models base is <global base>/models, else <data dir>/models, else
// "models". Creates nothing.
std::filesystem::path llm_model_dir(const host::AppHandle& app);

// Moves the regular files named *.gguf directly in `global_base` into `llm_dir`, never onto a file
// that already has a catalogue model's exact size. Failures are skipped.
void move_legacy_model_files(const std::filesystem::path& global_base, const std::filesystem::path& llm_dir);

// The catalogue models whose file in `llm_dir` is a regular file of exactly the catalogue size, in
// declaration order; empty when the directory does not exist; the system's text when it cannot be
// listed.
std::expected<std::vector<local_model::GgufLlmModel>, std::string> list_downloaded_models(const std::filesystem::path& llm_dir);

}  // namespace local_llm_plugin
