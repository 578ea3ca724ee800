#include "tiptap/merge.hpp"

#include "canonical_doc.hpp"

#include <gtest/gtest.h>
#include <json/write.hpp>

#include <string>

namespace {

using Json = nlohmann::json;

// Documents whose blocks are short strings keep the cases readable; any JSON value is a block.
Json doc(const std::string& blocks) { return Json::parse(R"({"type":"doc","content":)" + blocks + "}"); }

struct Case {
  const char* name;
  Json base, first, second;
  bool prefer_second;
  std::string merged;     // the merged content
  std::string conflicts;  // each conflict as base|first|second
};

std::string describe(const std::vector<tiptap::BlockConflict>& conflicts) {
  std::string out;
  for (const auto& each : conflicts)
    out += json::to_text(Json(each.base)) + "|" + json::to_text(Json(each.first)) + "|" + json::to_text(Json(each.second)) + ";";
  return out;
}

TEST(MergeEditorDocs, MergesBlockByBlock) {
  const Case cases[] = {
      {"only the second changed", doc(R"(["a","b"])"), doc(R"(["a","b"])"), doc(R"(["a","x","b"])"), false, R"(["a","x","b"])", ""},
      {"both append, second wins", doc(R"(["a"])"), doc(R"(["a","x"])"), doc(R"(["a","y"])"), true, R"(["a","x","y"])", ""},
      {"both append, first wins", doc(R"(["a"])"), doc(R"(["a","x"])"), doc(R"(["a","y"])"), false, R"(["a","y","x"])", ""},
      {"same insertion twice", doc(R"(["a","b"])"), doc(R"(["a","x","b"])"), doc(R"(["a","x","b"])"), false, R"(["a","x","b"])", ""},
      {"same deletion twice", doc(R"(["a","b","c"])"), doc(R"(["a","c"])"), doc(R"(["a","c"])"), true, R"(["a","c"])", ""},
      {"change against deletion, first wins", doc(R"(["a","b","c"])"), doc(R"(["a","B","c"])"), doc(R"(["a","c"])"), false,
       R"(["a","B","c"])", R"(["b"]|["B"]|[];)"},
      {"change against deletion, second wins", doc(R"(["a","b","c"])"), doc(R"(["a","B","c"])"), doc(R"(["a","c"])"), true,
       R"(["a","c"])", R"(["b"]|["B"]|[];)"},
      {"changes to neighbouring blocks", doc(R"(["a","b","c"])"), doc(R"(["a","B","c"])"), doc(R"(["a","b","C"])"), false,
       R"(["a","B","C"])", ""},
      {"insertion inside a replaced range", doc(R"(["a","b","c","d"])"), doc(R"(["a","X","d"])"), doc(R"(["a","b","y","c","d"])"),
       false, R"(["a","X","d"])", R"(["b","c"]|["X"]|["b","y","c"];)"},
      {"insertion and replacement at one position", doc(R"(["a","b"])"), doc(R"(["x","a","b"])"), doc(R"(["A","b"])"), false,
       R"(["x","A","b"])", ""},
      {"replacement ending where an insertion is", doc(R"(["a","b"])"), doc(R"(["A","b"])"), doc(R"(["a","y","b"])"), true,
       R"(["A","y","b"])", ""},
      // On a tie the ancestor's block is consumed first: moving "a" after "b" is a deletion and an
      // append, so the second side's deletion of "b" applies as well.
      {"tie consumes the ancestor first", doc(R"(["a","b"])"), doc(R"(["b","a"])"), doc(R"(["a"])"), false, R"(["a"])", ""},
      {"numbers compare by their text", doc(R"([{"n":1}])"), doc(R"([{"n":1.0}])"), doc(R"([{"n":1}])"), true, R"([{"n":1.0}])", ""},
      {"three empty documents", Json::parse(R"({"type":"doc"})"), Json::parse(R"({"type":"doc","content":null})"),
       Json::parse(R"({"type":"doc"})"), false, "[]", ""},
  };
  for (const Case& each : cases) {
    auto result = tiptap::merge_editor_docs(each.base, each.first, each.second, each.prefer_second);
    ASSERT_TRUE(result) << each.name;
    EXPECT_EQ(json::to_text(result->merged["content"]), each.merged) << each.name;
    EXPECT_EQ(describe(result->conflicts), each.conflicts) << each.name;
    // The same documents as the texts dump() writes, merged without a parsed tree.
    auto texts = tiptap::merge_editor_doc_texts(each.base.dump(), each.first.dump(), each.second.dump(), each.prefer_second);
    ASSERT_TRUE(texts) << each.name;
    EXPECT_EQ(texts->merged, result->merged.dump()) << each.name;
    EXPECT_EQ(texts->conflicts, result->conflicts.size()) << each.name;
  }
}

// What the text merge must give: each text read by nlohmann, merged as trees, written by dump().
std::optional<tiptap::DocTextMergeResult> merged_as_trees(const std::string& base, const std::string& first,
                                                          const std::string& second, bool prefer_second) {
  auto read = [](const std::string& text) { return Json::parse(text, nullptr, false); };
  auto merged = tiptap::merge_editor_docs(read(base), read(first), read(second), prefer_second);
  if (!merged) return std::nullopt;
  return tiptap::DocTextMergeResult{merged->merged.dump(), merged->conflicts.size()};
}

TEST(MergeEditorDocTexts, TextsInDumpFormAreMergedAsTextAndEveryTextAsTreesWould) {
  struct TextCase {
    const char* name;
    std::string text;
    bool canonical;  // merged as text
  };
  const TextCase cases[] = {
      {"dump form", R"({"content":["a",{"n":1,"t":"x"},-5,true,null],"type":"doc"})", true},
      {"members around content", R"({"attrs":{"v":1},"content":["b"],"type":"doc","z":[]})", true},
      {"no content, a member after its place", R"({"extra":0,"type":"doc"})", true},
      {"null content", R"({"content":null,"type":"doc"})", true},
      {"escapes dump writes", R"({"content":["q\"b\\n\nt\tc\u001fe\u0000","é€😀"],"type":"doc"})", true},
      {"largest integers", R"({"content":[18446744073709551615,-9223372036854775808,0],"type":"doc"})", true},
      {"keys in insertion order", R"({"type":"doc","content":["a"]})", false},
      {"white space", R"({"content": ["a"],"type":"doc"})", false},
      {"trailing new line", "{\"content\":[\"a\"],\"type\":\"doc\"}\n", false},
      {"a float", R"({"content":[{"n":1.0}],"type":"doc"})", false},
      {"an exponent", R"({"content":[1e2],"type":"doc"})", false},
      {"minus zero", R"({"content":[-0],"type":"doc"})", false},
      {"beyond 64 bits", R"({"content":[18446744073709551616,-9223372036854775809],"type":"doc"})", false},
      {"escaped slash", R"({"content":["a\/b"],"type":"doc"})", false},
      {"escaped letter", R"({"content":["\u00e9"],"type":"doc"})", false},
      {"upper-case hex escape", R"({"content":["\u001F"],"type":"doc"})", false},
      {"short form written long", R"({"content":["\u000a"],"type":"doc"})", false},
      {"escaped key", R"({"content":[{"\u0001":1}],"type":"doc"})", false},
      {"repeated key", R"({"content":[{"a":1,"a":2}],"type":"doc"})", false},
      {"unsorted block keys", R"({"content":[{"t":1,"n":2}],"type":"doc"})", false},
      {"invalid UTF-8", "{\"content\":[\"\xC0\xAF\"],\"type\":\"doc\"}", false},
      {"a surrogate in UTF-8", "{\"content\":[\"\xED\xA0\x80\"],\"type\":\"doc\"}", false},
      {"not a document type", R"({"content":[],"type":"Doc"})", false},
      {"content not an array", R"({"content":{},"type":"doc"})", false},
      {"not an object", R"(["a"])", false},
      {"not JSON", R"({"content":["a"],"type":"doc")", false},
      {"nesting beyond 200 levels", R"({"content":[)" + std::string(200, '[') + std::string(200, ']') + R"(],"type":"doc"})",
       false},
  };
  const std::string base = R"({"content":["a","b"],"type":"doc"})";
  const std::string edited = R"({"content":["a","x","b","c"],"type":"doc"})";
  for (const TextCase& each : cases) {
    EXPECT_EQ(tiptap::detail::canonical_doc(each.text).has_value(), each.canonical) << each.name;
    if (each.canonical) { EXPECT_EQ(Json::parse(each.text).dump(), each.text) << each.name; }
    for (bool prefer_second : {false, true}) {
      const std::string triples[][3] = {{base, each.text, edited}, {base, edited, each.text}, {each.text, edited, each.text}};
      for (const auto& [b, f, s] : triples) {
        auto texts = tiptap::merge_editor_doc_texts(b, f, s, prefer_second);
        auto trees = merged_as_trees(b, f, s, prefer_second);
        ASSERT_EQ(texts.has_value(), trees.has_value()) << each.name;
        if (!texts) continue;
        EXPECT_EQ(texts->merged, trees->merged) << each.name;
        EXPECT_EQ(texts->conflicts, trees->conflicts) << each.name;
      }
    }
  }
}

TEST(MergeEditorDocs, TopLevelMembersComeFromTheWinner) {
  Json base = Json::parse(R"({"type":"doc","attrs":{"v":0},"content":["a"]})");
  Json first = Json::parse(R"({"type":"doc","attrs":{"v":1},"content":["a"]})");
  Json second = Json::parse(R"({"type":"doc","attrs":{"v":2},"extra":true,"content":["a","b"]})");
  auto first_wins = tiptap::merge_editor_docs(base, first, second, false);
  auto second_wins = tiptap::merge_editor_docs(base, first, second, true);
  ASSERT_TRUE(first_wins && second_wins);
  EXPECT_EQ(json::to_text(first_wins->merged), R"({"attrs":{"v":1},"content":["a","b"],"type":"doc"})");
  EXPECT_EQ(json::to_text(second_wins->merged), R"({"attrs":{"v":2},"content":["a","b"],"extra":true,"type":"doc"})");
}

TEST(MergeEditorDocs, NoMergeForInputsThatAreNotDocuments) {
  const Json good = doc(R"(["a"])");
  const Json bad[] = {Json::parse(R"({"type":"Doc","content":[]})"), Json::parse(R"({"type":"doc","content":{}})"),
                      Json::parse(R"({"content":[]})"), Json::parse(R"({"type":1})"), Json::parse(R"({"type":"doc","content":"a"})"),
                      Json::parse("[]"), Json()};
  for (const Json& each : bad) {
    EXPECT_FALSE(tiptap::merge_editor_docs(each, good, good, false)) << each;
    EXPECT_FALSE(tiptap::merge_editor_docs(good, each, good, false)) << each;
    EXPECT_FALSE(tiptap::merge_editor_docs(good, good, each, true)) << each;
  }
}

// Blocks "0", "1", ...; every `every`-th block (block 0 included) is replaced by "<label> <i>".
Json numbered_doc(int blocks, int every = 0, const std::string& label = "") {
  Json content = Json::array();
  for (int i = 0; i < blocks; ++i) content.push_back(every && i % every == 0 ? label + " " + std::to_string(i) : std::to_string(i));
  return Json{{"type", "doc"}, {"content", std::move(content)}};
}

TEST(MergeEditorDocs, TableBeyondTheCapIsNoMerge) {
  // 4,002 x 4,002 counts are above the cap: answered before any table is allocated.
  const Json base = numbered_doc(4'001);
  EXPECT_FALSE(tiptap::merge_editor_docs(base, numbered_doc(4'001, 500, "first"), base, false));
  EXPECT_FALSE(tiptap::merge_editor_docs(base, base, numbered_doc(4'001, 700, "second"), true));
  // 2,001 x 2,001 is within it: both sides changed block 0 (one conflict) and their other blocks.
  auto merged = tiptap::merge_editor_docs(numbered_doc(2'000), numbered_doc(2'000, 300, "first"),
                                          numbered_doc(2'000, 700, "second"), false);
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->conflicts.size(), 1u);
  EXPECT_EQ(merged->merged["content"][0], "first 0");
  EXPECT_EQ(merged->merged["content"][300], "first 300");
  EXPECT_EQ(merged->merged["content"][1400], "second 1400");
}

}  // namespace
