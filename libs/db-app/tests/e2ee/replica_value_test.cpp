#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "db-app/e2ee/replica_value.hpp"

namespace db_app {
namespace {

using nlohmann::json;

class ReplicaValueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db_core::Connection::open({});
    ASSERT_TRUE(opened.has_value());
    conn_.emplace(std::move(*opened));
    ASSERT_TRUE(conn_->execute("CREATE TABLE v (x)").has_value());
  }
  // Binds `value` into the column and reads the stored value back with its storage class.
  ReplicaResult<std::pair<db_core::ValueType, json>> round_trip(const json& value) {
    (void)conn_->execute("DELETE FROM v");
    auto insert = conn_->prepare("INSERT INTO v VALUES (?)");
    if (auto bound = replica_value_bind(*insert, 1, value); !bound) return std::unexpected(bound.error());
    EXPECT_TRUE(insert->run().has_value());
    auto select = conn_->prepare("SELECT x FROM v");
    EXPECT_TRUE(select->step().value_or(false));
    auto back = replica_value_json(*select, 0);
    if (!back) return std::unexpected(back.error());
    return std::pair{select->column_type(0), *back};
  }
  std::optional<db_core::Connection> conn_;
};

TEST_F(ReplicaValueTest, ValuesRoundTripWithTheirStorageClass) {
  using T = db_core::ValueType;
  struct Case {
    json value;
    T stored;
    json back;
  };
  const std::vector<Case> cases = {
      {nullptr, T::null, nullptr},
      {std::numeric_limits<std::int64_t>::min(), T::integer, std::numeric_limits<std::int64_t>::min()},
      {9223372036854775807ULL, T::integer, 9223372036854775807LL},
      {9223372036854775808ULL, T::real, 9.223372036854776e18},
      {true, T::integer, 1},
      {false, T::integer, 0},
      {1.5, T::real, 1.5},
      {-0.0, T::real, -0.0},
      {"text", T::text, "text"},
      {R"({"$corvane_blob":"AAE"})", T::text, R"({"$corvane_blob":"AAE"})"},  // a string stays a string
      {{{"$corvane_blob", "AAE"}}, T::blob, {{"$corvane_blob", "AAE"}}},
      {{{"$corvane_blob", ""}}, T::blob, {{"$corvane_blob", ""}}},  // an empty blob, not NULL
      {{{"$corvane_blob", "_-8"}}, T::blob, {{"$corvane_blob", "_-8"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    auto back = round_trip(c.value);
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_EQ(back->first, c.stored);
    EXPECT_EQ(back->second.dump(), c.back.dump());
  }
  // Infinite reals read as null (SQLite keeps infinities; a NaN it stores as NULL already).
  for (double stored : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    auto back = round_trip(stored);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(back->second.is_null());
  }
  auto select = conn_->prepare("SELECT x FROM v");
  ASSERT_TRUE(select->step().value_or(false));
  EXPECT_EQ(replica_value_json(*select, 1).error().kind(), ReplicaError::Kind::Database);
}

TEST_F(ReplicaValueTest, ValuesOutsideTheEncodingAreRefused) {
  const std::vector<json> refused = {
      json::array(),
      json::array({1}),
      json::object(),
      {{"$corvane_blob", "AAE"}, {"other", 1}},
      {{"blob", "AAE"}},
      {{"$corvane_blob", 5}},
      {{"$corvane_blob", "AAE="}},  // padded
      {{"$corvane_blob", "+/8"}},   // standard alphabet
      {{"$corvane_blob", "AAF"}},   // spare bits set
      {{"$corvane_blob", "A"}},     // one symbol left over
      {{"$corvane_blob", "AA E"}},
  };
  for (const auto& value : refused) {
    SCOPED_TRACE(value.dump());
    auto back = round_trip(value);
    ASSERT_FALSE(back.has_value());
    EXPECT_EQ(back.error().to_string(), "encrypted replica contains an unsupported SQLite value");
  }
}

TEST(ReplicaChunks, FieldNamesParseOnlyOnTranscriptWords) {
  using F = ChunkedField::Form;
  struct Case {
    std::string table, field;
    F form;
    std::uint64_t index;
  };
  const std::vector<Case> cases = {
      {"transcripts", "words_json#n", F::count, 0},
      {"transcripts", "words_json#3", F::index, 3},
      {"transcripts", "words_json#+3", F::index, 3},
      {"transcripts", "words_json#03", F::index, 3},
      {"transcripts", "words_json#18446744073709551615", F::index, 18446744073709551615ULL},
      {"transcripts", "words_json#18446744073709551616", F::plain, 0},
      {"transcripts", "words_json#-1", F::plain, 0},
      {"transcripts", "words_json#", F::plain, 0},
      {"transcripts", "words_json#+", F::plain, 0},
      {"transcripts", "words_json#N", F::plain, 0},
      {"transcripts", "words_json#1x", F::plain, 0},
      {"transcripts", "other#1", F::plain, 0},
      {"sessions", "words_json#n", F::plain, 0},
      {"transcripts", "words_json", F::plain, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table + "." + c.field);
    const auto parsed = replica_chunked_field_parse(c.table, c.field);
    EXPECT_EQ(parsed.form, c.form);
    EXPECT_EQ(parsed.index, c.index);
  }
  EXPECT_EQ(e2ee_is_transcript_words_field("transcripts", "words_json"), 256u);
  EXPECT_FALSE(e2ee_is_transcript_words_field("transcripts", "words_json#n").has_value());
}

TEST(ReplicaChunks, WordsCutIntoChunksOf256) {
  auto words_of = [](std::size_t n) {
    json words = json::array();
    for (std::size_t i = 0; i < n; ++i) words.push_back(i);
    return words;
  };
  struct Case {
    std::size_t words;
    std::uint64_t count;
  };
  for (const auto& c : std::vector<Case>{{0, 0}, {1, 1}, {256, 1}, {257, 2}, {512, 2}, {600, 3}}) {
    const auto chunks = replica_words_chunks(words_of(c.words));
    EXPECT_EQ(replica_chunk_field_value(chunks, false, 0), c.count) << c.words;
  }
  const auto chunks = replica_words_chunks(words_of(600));
  EXPECT_EQ(replica_chunk_field_value(chunks, true, 2).size(), 88u);
  EXPECT_EQ(replica_chunk_field_value(chunks, true, 2).front(), 512);
  EXPECT_TRUE(replica_chunk_field_value(chunks, true, 3).is_null());
  EXPECT_TRUE(replica_chunk_field_value({}, true, 0).is_null());
  // Only a string holding an array has words.
  EXPECT_TRUE(replica_words_array(json("[1,2]")).has_value());
  for (const auto& v : {json("{}"), json("not json"), json(nullptr), json(3), json::array()})
    EXPECT_FALSE(replica_words_array(v).has_value()) << v.dump();
}

TEST(ReplicaErrorText, WrappedErrorsShowTheirOwnText) {
  EXPECT_EQ(ReplicaError(e2ee::E2eeError::AuthenticationFailed).to_string(),
            "the encrypted payload failed authentication");
  EXPECT_EQ(ReplicaError(db_core::Error::row_not_found()).to_string(), db_core::Error::row_not_found().to_string());
  EXPECT_EQ(ReplicaError::of(ReplicaError::Kind::UnsupportedValue).to_string(),
            "encrypted replica contains an unsupported SQLite value");
}

}  // namespace
}  // namespace db_app
