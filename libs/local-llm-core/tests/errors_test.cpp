#include "local-llm-core/errors.hpp"

#include <gtest/gtest.h>

#include <json/write.hpp>
#include <test-support/temp_dir.hpp>

namespace local_llm_core {
namespace {

TEST(LocalLlmErrors, TheInnermostTextReachesTheFrontEnd) {
  using Core = LocalLlmCoreError::Kind;
  using Downloader = model_downloader::ModelDownloaderError;
  const std::pair<LocalLlmError, std::string> cases[] = {
      {LocalLlmError::from(LocalLlmCoreError{Core::ModelNotDownloaded, {}, {}, {}}), "Model not downloaded"},
      {LocalLlmError::from(LocalLlmCoreError{Core::Other, {}, {}, "x"}), "Other error: x"},
      {LocalLlmError::from(LocalLlmCoreError{Core::Download, file::FileDownloadError::cancelled(), {}, {}}),
       "Download cancelled"},
      {LocalLlmError::from(LocalLlmCoreError{Core::OtherIo, {}, std::make_error_code(std::errc::no_space_on_device), {}}),
       "No space left on device"},
      {LocalLlmError::from(Downloader::of(Downloader::Kind::ModelNotDownloaded, "llm:llm.gguf")),
       "model not downloaded: llm:llm.gguf"},
      {LocalLlmError::from_io(std::make_error_code(std::errc::permission_denied)), "Permission denied"},
      {LocalLlmError::other("y"), "Other error: y"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.to_string(), text);
}

TEST(CustomModels, NoneOnThisPlatform) {
  test_support::TempDir dir;
  EXPECT_EQ(scan_custom_models(dir.path() / "llm")->size(), 0u);  // no folder
  dir.write_file("llm/mine.gguf", "weights");
  EXPECT_EQ(scan_custom_models(dir.path() / "llm")->size(), 0u);  // files there: still none
  dir.write_file("plain", "x");
  auto refused = scan_custom_models(dir.path() / "plain");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Not a directory");
  EXPECT_EQ(json::to_text(std::vector<local_model::CustomModelInfo>{{"/m/a.gguf", "a"}}),
            R"([{"path":"/m/a.gguf","name":"a"}])");
}

}  // namespace
}  // namespace local_llm_core
