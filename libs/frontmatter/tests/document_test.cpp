#include <gtest/gtest.h>

#include <string>

#include <frontmatter/document.hpp>

namespace frontmatter {
namespace {

using Kind = FrontmatterError::Kind;

struct ReadCase {
  const char* name;
  std::string text;
  const char* frontmatter;  // JSON of the expected map
  std::string content;
};

TEST(ParseFrontmatterDocument, SplitsAndTypesTheBlock) {
  const ReadCase cases[] = {
      {"leading blank lines and spaces", "  \n\n \t---\ntitle: A\n---\nBody", R"({"title":"A"})", "Body"},
      {"CR LF throughout", "---\r\ntitle: A\r\n---\r\nBody\r\n", R"({"title":"A"})", "Body\r\n"},
      {"empty block", "---\n---\nBody", "{}", "Body"},
      {"comments only", "---\n# a comment\n# another\n---\nBody", "{}", "Body"},
      {"blank lines only", "---\n\n   \n---\nBody", "{}", "Body"},
      {"closing line followed by text", "---\na: 1\n---Body", R"({"a":1})", "Body"},
      {"one empty line after the closing line", "---\na: 1\n---\n\nBody", R"({"a":1})", "Body"},
      {"two empty lines after the closing line", "---\na: 1\n---\n\n\nBody", R"({"a":1})", "\nBody"},
      {"trailing text kept", "---\na: 1\n---\nBody  \n\n", R"({"a":1})", "Body  \n\n"},
      {"top-level key twice: the later wins", "---\na: 1\nb: x\na: 2\n---\n", R"({"a":2,"b":"x"})", ""},
      {"top-level keys as written", "---\n1: a\n'true': b\n\"q\": c\n---\n", R"({"1":"a","q":"c","true":"b"})", ""},
      {"core schema scalars",
       "---\nn1: ~\nn2: Null\nn3:\nb1: True\nb2: FALSE\ni: -12\np: +7\nh: 0x1F\no: 0o17\nbin: 0b101\n"
       "zero: 0\nlead: 012\nf: 1.0\nfr: 2.5\ne: 1e3\ndot: .5\nyes: yes\n---\n",
       R"({"b1":true,"b2":false,"bin":5,"dot":0.5,"e":1000.0,"f":1.0,"fr":2.5,"h":31,"i":-12,"lead":"012",)"
       R"("n1":null,"n2":null,"n3":null,"o":15,"p":7,"yes":"yes","zero":0})",
       ""},
      {"quoted scalars are strings", "---\na: '123'\nb: \"true\"\nc: ''\nd: 'null'\n---\n",
       R"({"a":"123","b":"true","c":"","d":"null"})", ""},
      {"64-bit limits", "---\nmin: -9223372036854775808\nmax: 18446744073709551615\nover: 18446744073709551616\n---\n",
       R"({"max":18446744073709551615,"min":-9223372036854775808,"over":1.8446744073709552e19})", ""},
      {"NaN and the infinities are null", "---\na: .nan\nb: -.inf\nc: .Inf\nposition: 2\n---\n",
       R"({"a":null,"b":null,"c":null,"position":2})", ""},
      {"literal block", "---\nt: |\n  a\n  b\nu: 1\n---\n", R"({"t":"a\nb\n","u":1})", ""},
      {"the line break before the closing line is not the block's", "---\nt: |\n  a\n---\n", R"({"t":"a"})", ""},
      {"anchors and aliases", "---\nbase: &b {x: 1, y: [2]}\ncopy: *b\nk: &k key\nm: {*k : v}\n---\n",
       R"({"base":{"x":1,"y":[2]},"copy":{"x":1,"y":[2]},"k":"key","m":{"key":"v"}})", ""},
      {"tags", "---\nt: !custom 5\ns: !!str 5\nf: !!float 3\nq: !x {a: 1}\n---\n",
       R"({"f":3.0,"q":{"!x":{"a":1}},"s":"5","t":{"!custom":5}})", ""},
      {"nested keys become text", "---\nm: {1: a, true: b, 1.5: c, -2: d}\n---\n",
       R"({"m":{"-2":"d","1":"a","1.5":"c","true":"b"}})", ""},
      {"a key JSON cannot name makes the entry null", "---\nm: {[1, 2]: a}\nn: {~: a}\nd: [{.nan: 1}]\nok: 1\n---\n",
       R"({"d":null,"m":null,"n":null,"ok":1})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = parse_frontmatter_document(c.text);
    ASSERT_TRUE(doc) << doc.error().to_string();
    EXPECT_EQ(nlohmann::json(doc->frontmatter).dump(), nlohmann::json::parse(c.frontmatter).dump());
    EXPECT_EQ(doc->content, c.content);
  }
}

TEST(ParseFrontmatterDocument, TextWithoutOpeningDelimiterIsAllContent) {
  for (std::string text : {std::string("\n\n  Just text\n---\n"), std::string("\xEF\xBB\xBF---\na: 1\n---\nBody"),
                           std::string("")}) {
    auto split = parse_markdown_document(text);
    ASSERT_FALSE(split);
    EXPECT_EQ(split.error().to_string(), "missing opening delimiter");
    auto doc = parse_frontmatter_document(text);
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->frontmatter.empty());
    EXPECT_EQ(doc->content, text);
  }
}

TEST(ParseFrontmatterDocument, Failures) {
  std::string deep_ok = "---\na: " + std::string(127, '[') + std::string(127, ']') + "\n---\n";
  std::string too_deep = "---\na: " + std::string(128, '[') + std::string(128, ']') + "\n---\n";
  std::string bomb = "---\na: &a [x, x, x, x, x, x, x, x, x, x]\nb: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
                     "c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]\nd: [*c, *c, *c, *c, *c, *c, *c, *c, *c, *c]\n---\n";
  ASSERT_TRUE(parse_frontmatter_document(deep_ok));

  struct Case {
    const char* name;
    std::string text;
    Kind kind;
    const char* message;  // a part of the message
  };
  const Case cases[] = {
      {"only the opening line", "---", Kind::MissingClosingDelimiter, ""},
      {"no closing line", "---\ntitle: A\nBody", Kind::MissingClosingDelimiter, ""},
      {"a list", "---\n- a\n- b\n---\n", Kind::Yaml, "not a mapping at line 2 column 1"},
      {"a bare word", "---\nword\n---\n", Kind::Yaml, "not a mapping"},
      {"a key twice in a nested mapping", "---\nm:\n  a: 1\n  a: 2\n---\n", Kind::Yaml, "duplicate key in a nested mapping at line 4 column 3"},
      {"a top-level key that is a list", "---\n[a]: 1\n---\n", Kind::Yaml, "top-level key is not a scalar"},
      {"a syntax error", "---\na: b: c\n---\n", Kind::Yaml, "mapping values are not allowed in this context at line 2 column 5"},
      {"text after the document end", "---\na: 1\n...\nb: 2\n---\n", Kind::Yaml, "did not find expected <document start> at line 4"},
      {"CR LF after the real closing line", "---\na: 1\n---\nBody\r\n---\nmore", Kind::Yaml, "more than one document"},
      {"an undefined alias", "---\na: *nothing\n---\n", Kind::Yaml, "undefined alias"},
      {"nesting deeper than 128", too_deep, Kind::Yaml, "nesting deeper than 128 levels"},
      {"alias expansion beyond 10,000 nodes", bomb, Kind::Yaml, "alias expansion exceeds 10000 nodes"},
      {"larger than 16 MiB", "---\na: 1\n---\n" + std::string(kMaxTextBytes, 'x'), Kind::Yaml, "larger than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = parse_frontmatter_document(c.text);
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().kind, c.kind);
    const auto text = doc.error().to_string();
    if (c.kind == Kind::Yaml) {
      EXPECT_TRUE(text.starts_with("failed to parse YAML frontmatter: ")) << text;
      EXPECT_NE(text.find(c.message), std::string::npos) << text;
    } else {
      EXPECT_EQ(text, "missing closing delimiter");
    }
  }
}

ParsedDocument doc(nlohmann::json frontmatter, std::string content) {
  ParsedDocument out;
  for (auto& [key, value] : frontmatter.items()) out.frontmatter[key] = value;
  out.content = std::move(content);
  return out;
}

TEST(RenderParsedDocument, WritesTheLayout) {
  struct Case {
    const char* name;
    nlohmann::json frontmatter;
    std::string content;
    std::string text;
  };
  const Case cases[] = {
      {"keys in byte order", {{"title", "T"}, {"position", 2}, {"id", "n1"}}, "Body",
       "---\nid: n1\nposition: 2\ntitle: T\n---\n\nBody"},
      {"strings that would read as other types are quoted",
       {{"a", "true"}, {"b", "123"}, {"c", ""}, {"d", "null"}, {"e", "~"}, {"f", "0x1F"}, {"g", "1.5"}, {"h", "012"}},
       "",
       "---\na: 'true'\nb: '123'\nc: ''\nd: 'null'\ne: '~'\nf: '0x1F'\ng: '1.5'\nh: 012\n---\n\n"},
      {"numbers, booleans, null", {{"f", 1.0}, {"i", -3}, {"u", 18446744073709551615ull}, {"b", false}, {"n", nullptr}}, "",
       "---\nb: false\nf: 1.0\ni: -3\nn: null\nu: 18446744073709551615\n---\n\n"},
      {"a line break makes a literal block", {{"title", "a\nb"}}, "x", "---\ntitle: |-\n  a\n  b\n---\n\nx"},
      {"a literal block at the end keeps its last line break", {{"z", "a\n"}}, "", "---\nz: |\n  a\n\n---\n\n"},
      {"nested blocks", {{"m", {{"b", {1, {{"c", nlohmann::json::array()}}}}, {"a", nlohmann::json::object()}}}}, "",
       "---\nm:\n  a: {}\n  b:\n  - 1\n  - c: []\n---\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto document = doc(c.frontmatter, c.content);
    auto text = render_parsed_document(document);
    ASSERT_TRUE(text) << text.error().to_string();
    EXPECT_EQ(*text, c.text);
    auto back = parse_frontmatter_document(*text);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(nlohmann::json(back->frontmatter).dump(), nlohmann::json(document.frontmatter).dump());
    EXPECT_EQ(back->content, c.content);
  }
}

TEST(RenderParsedDocument, EmptyFrontmatterIsTheContentAlone) {
  const auto document = doc(nlohmann::json::object(), "  Body\n");
  auto text = render_parsed_document(document);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "  Body\n");
  auto back = parse_frontmatter_document(*text);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->frontmatter.empty());
  EXPECT_EQ(back->content, "  Body\n");
}

TEST(RenderParsedDocument, FoldsLongLinesAndReadsThemBack) {
  std::string words;
  for (int i = 0; i < 40; ++i) words += "word" + std::to_string(i) + " ";
  words += "end";
  const auto document = doc({{"title", words}, {"quoted", "# " + words}}, "");
  auto text = render_parsed_document(document);
  ASSERT_TRUE(text);
  std::size_t start = 0;
  while (start < text->size()) {
    const auto end = text->find('\n', start);
    EXPECT_LE(end - start, 90u) << text->substr(start, end - start);
    start = end + 1;
  }
  auto back = parse_frontmatter_document(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->frontmatter.at("title"), words);
  EXPECT_EQ(back->frontmatter.at("quoted"), "# " + words);
}

TEST(RenderParsedDocument, AStringThatIsNotUtf8IsWrittenAsNull) {
  const auto document = doc({{"bad", std::string("\xff")}, {"good", "x"}}, "");
  auto text = render_parsed_document(document);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "---\nbad: null\ngood: x\n---\n\n");
}

}  // namespace
}  // namespace frontmatter
