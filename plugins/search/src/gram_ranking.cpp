#include "gram_ranking.hpp"

#include "fts5_api.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace search_plugin {

namespace {

// What a query's rows share: the average document length and each phrase's IDF.
struct QueryData {
  double average_length = 0;
  std::vector<double> idf;
  std::vector<double> frequency;
};

int count_row(const Fts5ExtensionApi*, Fts5Context*, void* rows) {
  ++*static_cast<sqlite3_int64*>(rows);
  return SQLITE_OK;
}

int query_data(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_value** values, QueryData** out) {
  auto* data = static_cast<QueryData*>(api->xGetAuxdata(fts, 0));
  if (data) {
    *out = data;
    return SQLITE_OK;
  }
  const sqlite3_int64 rows = sqlite3_value_int64(values[0]);
  const sqlite3_int64 tokens = sqlite3_value_int64(values[1]);
  auto owned = std::make_unique<QueryData>();
  owned->average_length = static_cast<double>(tokens) / static_cast<double>(rows);
  const int phrases = api->xPhraseCount(fts);
  for (int i = 0; i < phrases; ++i) {
    sqlite3_int64 hits = 0;
    if (int rc = api->xQueryPhrase(fts, i, &hits, count_row); rc != SQLITE_OK) return rc;
    // As bm25(): a phrase in more than half of the documents weighs almost nothing, never less.
    double idf = std::log((static_cast<double>(rows - hits) + 0.5) / (static_cast<double>(hits) + 0.5));
    if (idf <= 0.0) idf = 1e-6;
    owned->idf.push_back(idf);
  }
  owned->frequency.resize(owned->idf.size());
  data = owned.release();
  if (int rc = api->xSetAuxdata(fts, data, [](void* p) { delete static_cast<QueryData*>(p); }); rc != SQLITE_OK)
    return rc;
  *out = data;
  return SQLITE_OK;
}

// library_bm25(table, documents, tokens, weight of column 0, weight of column 1, ...)
void library_bm25(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int count,
                  sqlite3_value** values) {
  constexpr double k1 = 1.2;
  constexpr double b = 0.75;
  if (count < 2) {
    sqlite3_result_error(context, "library_bm25 needs the number of documents and of tokens", -1);
    return;
  }
  QueryData* data = nullptr;
  int rc = query_data(api, fts, values, &data);
  int instances = 0;
  if (rc == SQLITE_OK) {
    std::fill(data->frequency.begin(), data->frequency.end(), 0.0);
    rc = api->xInstCount(fts, &instances);
  }
  const int weights = count - 2;
  for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
    int phrase = 0, column = 0, offset = 0;
    rc = api->xInst(fts, i, &phrase, &column, &offset);
    if (rc == SQLITE_OK) data->frequency[static_cast<std::size_t>(phrase)] += weights > column ? sqlite3_value_double(values[2 + column]) : 1.0;
  }
  double length = 0;
  if (rc == SQLITE_OK) {
    int tokens = 0;
    rc = api->xColumnSize(fts, -1, &tokens);
    length = static_cast<double>(tokens);
  }
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(context, rc);
    return;
  }
  double score = 0.0;
  for (std::size_t i = 0; i < data->idf.size(); ++i) {
    const double f = data->frequency[i];
    score += data->idf[i] * ((f * (k1 + 1.0)) / (f + k1 * (1 - b + b * length / data->average_length)));
  }
  sqlite3_result_double(context, -1.0 * score);
}

int count_token(void* count, int, const char*, int, int, int) {
  ++*static_cast<std::int64_t*>(count);
  return SQLITE_OK;
}

}  // namespace

std::expected<void, std::string> register_library_bm25(sqlite3* db) {
  auto fts5 = find_fts5_api(db);
  if (!fts5) return std::unexpected(fts5.error());
  if ((*fts5)->xCreateFunction(*fts5, kLibraryBm25, nullptr, library_bm25, nullptr) != SQLITE_OK)
    return std::unexpected(std::string("library_bm25 could not be registered"));
  return {};
}

struct TrigramCounter::Api {
  fts5_tokenizer methods{};
  Fts5Tokenizer* tokenizer = nullptr;
};

std::expected<TrigramCounter, std::string> TrigramCounter::open(sqlite3* db) {
  auto fts5 = find_fts5_api(db);
  if (!fts5) return std::unexpected(fts5.error());
  auto api = std::make_unique<Api>();
  void* context = nullptr;
  if ((*fts5)->xFindTokenizer(*fts5, "trigram", &context, &api->methods) != SQLITE_OK ||
      api->methods.xCreate(context, nullptr, 0, &api->tokenizer) != SQLITE_OK)
    return std::unexpected(std::string("the trigram tokenizer is not available"));
  TrigramCounter counter;
  counter.api_ = api.release();
  return counter;
}

TrigramCounter::TrigramCounter(TrigramCounter&& other) noexcept : api_(other.api_) { other.api_ = nullptr; }

TrigramCounter::~TrigramCounter() {
  if (!api_) return;
  if (api_->tokenizer) api_->methods.xDelete(api_->tokenizer);
  delete api_;
}

std::int64_t TrigramCounter::count(std::string_view text) const {
  std::int64_t tokens = 0;
  api_->methods.xTokenize(api_->tokenizer, &tokens, FTS5_TOKENIZE_DOCUMENT, text.data(), static_cast<int>(text.size()),
                          count_token);
  return tokens;
}

}  // namespace search_plugin
