#include <local-stt-core/catalogue.hpp>
#include <local-stt-core/server.hpp>

#include <gtest/gtest.h>
#include <json/json.hpp>

namespace {

using namespace local_stt_core;
using local_model::LocalModel;

TEST(ServerRecords, WrittenWithEveryKeyAndNulls) {
  EXPECT_EQ(json::to_text(unreachable_server()), R"({"url":null,"status":"unreachable","model":null,"custom_model_path":null})");
  ServerInfo running{"http://localhost:5000/v1", ServerStatus::Ready, LocalModel{am::AmModel::ParakeetV3}, std::nullopt};
  EXPECT_EQ(json::to_text(running),
            R"({"url":"http://localhost:5000/v1","status":"ready","model":"am-parakeet-v3","custom_model_path":null})");
  std::map<std::string, ServerInfo> only_external{{"external", ServerInfo{std::nullopt, ServerStatus::Loading}}};
  EXPECT_EQ(json::to_text(only_external),
            R"({"external":{"url":null,"status":"loading","model":null,"custom_model_path":null}})");
}

TEST(ServerRecords, ServerTypeReadsOnlyItsTwoNames) {
  EXPECT_EQ(json::from_text<ServerType>(R"("internal")"), ServerType::Internal);
  EXPECT_EQ(json::from_text<ServerType>(R"("external")"), ServerType::External);
  for (const char* refused : {R"("External")", R"("both")", "1", R"("")"})
    EXPECT_FALSE(json::from_text<ServerType>(refused).has_value()) << refused;
  EXPECT_EQ(server_type_name(ServerType::External), "external");
}

TEST(Catalogue, EmptyWhereUnsupportedElseSixInOrder) {
  EXPECT_EQ(json::to_text(stt_catalogue(false)), "[]");
  const auto entries = stt_catalogue(true);
  ASSERT_EQ(entries.size(), 6u);
  const char* keys[] = {"sorvel-parakeet-streaming", "sorvel-parakeet-batch", "apple-speech",
                        "am-parakeet-v2",            "am-parakeet-v3",        "am-whisper-large-v3"};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto text = json::to_text(entries[i].key);
    EXPECT_EQ(text, std::string("\"") + keys[i] + "\"");
    EXPECT_EQ(json::from_text<LocalModel>(text), entries[i].key);  // the key reads back as the same model
  }
  // an unknown size is written as null, the member stays
  const auto sorvel = json::to_text(entries[0]);
  EXPECT_NE(sorvel.find(R"("size_bytes":null,"model_type":"sorvel")"), std::string::npos) << sorvel;
  EXPECT_NE(json::to_text(entries[3]).find(R"("model_type":"argmax")"), std::string::npos);
  EXPECT_NE(json::to_text(entries[2]).find(R"("model_type":"appleSpeech")"), std::string::npos);
}

}  // namespace
