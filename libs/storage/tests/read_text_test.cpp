#include <storage/read_text.hpp>

#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

namespace {

TEST(ReadTextFile, MissingFileIsNothingAndTextIsReturnedWhole) {
  test_support::TempDir dir;
  auto missing = storage::read_text_file(dir.path() / "none" / "settings.json");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());

  dir.write_file("a.json", "{\"name\": \"Zoë\"}");
  auto text = storage::read_text_file(dir.path() / "a.json");
  ASSERT_TRUE(text && text->has_value());
  EXPECT_EQ(**text, "{\"name\": \"Zoë\"}");
}

TEST(ReadTextFile, InvalidUtf8AndDirectoriesAreErrors) {
  test_support::TempDir dir;
  dir.write_file("bad.json", std::string("{\"a\": \"\xff\"}"));
  auto bad = storage::read_text_file(dir.path() / "bad.json");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "stream did not contain valid UTF-8");

  EXPECT_FALSE(storage::read_text_file(dir.path()));
}

}  // namespace
