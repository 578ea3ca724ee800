// The documents in fixtures/editor_docs.json are what markdown_to_editor_doc makes of their
// markdown; the front end's tests load the same file into the note editor's schema, so a change on
// either side that breaks the shared format fails a test. TIPTAP_UPDATE_FIXTURES=1 rewrites the
// documents from the converter.
#include "tiptap/markdown_to_doc.hpp"

#include <gtest/gtest.h>
#include <json/write.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using Json = nlohmann::json;

TEST(FrontEndFixtures, DocumentsAreWhatTheConverterMakes) {
  const std::string path = std::string(TIPTAP_FIXTURES_DIR) + "/editor_docs.json";
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::stringstream text;
  text << in.rdbuf();
  Json fixtures = Json::parse(text.str());
  ASSERT_TRUE(fixtures.is_array() && !fixtures.empty());
  const bool update = std::getenv("TIPTAP_UPDATE_FIXTURES") != nullptr;
  for (Json& fixture : fixtures) {
    auto doc = tiptap::markdown_to_editor_doc(fixture["markdown"].get<std::string>());
    ASSERT_TRUE(doc) << fixture["markdown"];
    if (update) fixture["doc"] = *doc;
    EXPECT_EQ(json::to_text(*doc), json::to_text(fixture["doc"])) << fixture["markdown"];
  }
  if (update) std::ofstream(path) << fixtures.dump(2) << '\n';
}

}  // namespace
