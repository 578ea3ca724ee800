#include "gbnf/grammar.hpp"

#include <host/typescript.hpp>
#include <json/read.hpp>
#include <json/write.hpp>

#include <gtest/gtest.h>

namespace gbnf {
namespace {

TEST(Grammar, JsonForms) {
  EXPECT_EQ(json::to_text(Grammar{TitleGrammar{}}), R"({"task":"title"})");
  EXPECT_EQ(json::to_text(Grammar{EnhanceGrammar{}}), R"({"task":"enhance","sections":null})");
  EXPECT_EQ(json::to_text(Grammar{EnhanceGrammar{std::vector<std::string>{}}}), R"({"task":"enhance","sections":[]})");
  auto read = json::from_text<Grammar>(R"({"sections":["A","B"],"task":"enhance"})");
  ASSERT_TRUE(read);
  EXPECT_EQ(std::get<EnhanceGrammar>(*read).sections, (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(json::from_text<Grammar>(R"({"task":"email-to-name"})"));
  EXPECT_FALSE(json::from_text<Grammar>(R"({"task":"summary"})"));
}

TEST(Grammar, BindingsListTheFourVariantsInOrder) {
  host::TypeRegistry types;
  host::describe<Grammar>(types);
  ASSERT_EQ(types.types().size(), 1u);
  const auto& shape = std::get<host::InternalUnion>(types.types()[0].shape);
  ASSERT_EQ(shape.variants.size(), 4u);
  EXPECT_EQ(shape.variants[0].first, "enhance");
  EXPECT_EQ(shape.variants[3].first, "email-to-name");
}

}  // namespace
}  // namespace gbnf
