#include "local-model/gguf.hpp"

#include <json/read.hpp>
#include <json/write.hpp>

#include <gtest/gtest.h>

namespace local_model {
namespace {

TEST(GgufCatalogue, SupportedModelsInTheirJsonForm) {
  auto catalogue = supported_models();
  std::vector<ModelInfo> models(catalogue.begin(), catalogue.end());
  EXPECT_EQ(json::to_text(models),
            R"([{"key":"CorvaneLLM","name":"Brevanto LLM","description":"Experimental model trained by the Brevanto team.","size_bytes":1107409056},)"
            R"({"key":"Gemma3_4bQ4","name":"Gemma 3 4B Q4","description":"Deprecated. Exists only for backward compatibility.","size_bytes":2489894016},)"
            R"({"key":"Llama3p2_3bQ4","name":"Llama 3.2 3B Q4","description":"Deprecated. Exists only for backward compatibility.","size_bytes":2019377440}])");
}

TEST(GgufCatalogue, IdentifiersReadWithTheEarlierNameAndWriteTheCurrentOne) {
  auto dalm = json::from_text<GgufLlmModel>(R"("DalmLLM")");
  ASSERT_TRUE(dalm);
  EXPECT_EQ(*dalm, GgufLlmModel::CorvaneLLM);
  EXPECT_EQ(json::to_text(*dalm), R"("CorvaneLLM")");
  for (const char* bad : {R"("corvanellm")", R"("CorvaneLLM ")", R"("Llama")"}) {
    auto read = json::from_text<GgufLlmModel>(bad);
    ASSERT_FALSE(read) << bad;
    EXPECT_NE(read.error().message.find("expected one of `Llama3p2_3bQ4`, `Gemma3_4bQ4`, `CorvaneLLM`, `DalmLLM`"),
              std::string::npos)
        << read.error().message;
  }
  EXPECT_EQ(download_key(GgufLlmModel::Gemma3_4bQ4), "llm:gemma-3-4b-it-Q4_K_M.gguf");
  EXPECT_EQ(descriptor(GgufLlmModel::Llama3p2_3bQ4).crc32, 0xa8c25542u);
}

}  // namespace
}  // namespace local_model
