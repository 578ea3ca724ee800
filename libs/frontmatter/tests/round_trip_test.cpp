// Random front matter of every supported kind, written and read back.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include <frontmatter/document.hpp>

namespace frontmatter {
namespace {

class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  std::string text() {
    static const char* const pieces[] = {"a", "Z", " ", "  ", ":", ": ", "#", " #", "-", "- ", "'", "\"", "\\",
                                         "\n", "\n\n", "\t", "\r", "é", "日本", "😀", "\xc2\x85", "\xe2\x80\xa8",
                                         "true", "null", "~", "12", "0x1", "1.5", ".inf", "[", "]", "{", "}",
                                         ",", "&", "*", "!", "|", ">", "%", "@", "`", "?", "...", "---"};
    std::string out;
    const int n = pick(0, 6);
    for (int i = 0; i < n; ++i) out += pieces[pick(0, std::size(pieces) - 1)];
    return out;
  }

  nlohmann::json value(int depth) {
    switch (pick(0, depth > 0 ? 8 : 6)) {
      case 0: return nullptr;
      case 1: return pick(0, 1) == 1;
      case 2: return static_cast<std::int64_t>(rng_());
      case 3: return static_cast<std::uint64_t>(rng_()) | (1ull << 63);
      case 4: return std::uniform_real_distribution<double>(-1e6, 1e6)(rng_);
      case 5: return static_cast<double>(pick(-1000, 1000));
      case 6: return text();
      case 7: {
        auto out = nlohmann::json::array();
        for (int i = pick(0, 3); i > 0; --i) out.push_back(value(depth - 1));
        return out;
      }
      default: {
        auto out = nlohmann::json::object();
        for (int i = pick(0, 3); i > 0; --i) out[text()] = value(depth - 1);
        return out;
      }
    }
  }

 private:
  int pick(int low, std::size_t high) {
    return std::uniform_int_distribution<int>(low, static_cast<int>(high))(rng_);
  }
  std::mt19937_64 rng_;
};

TEST(FrontmatterRoundTrip, RandomValuesReadBackEqual) {
  Generator gen(20251219);
  for (int round = 0; round < 2000; ++round) {
    ParsedDocument document;
    for (int i = gen.value(0).is_null() ? 1 : 3; i > 0; --i) document.frontmatter[gen.text()] = gen.value(3);
    document.content = "Body " + std::to_string(round) + "\n";
    auto text = render_parsed_document(document);
    ASSERT_TRUE(text) << text.error().to_string();
    auto back = parse_frontmatter_document(*text);
    ASSERT_TRUE(back) << back.error().to_string() << "\n" << *text;
    // dump() tells 1 from 1.0, so integers and floats must come back as they went.
    ASSERT_EQ(nlohmann::json(back->frontmatter).dump(), nlohmann::json(document.frontmatter).dump()) << *text;
    ASSERT_EQ(back->content, document.content);
  }
}

}  // namespace
}  // namespace frontmatter
