#pragma once
// The ranking of the trigram table `grams`, which holds only the documents that have letters of a
// script written without spaces. FTS5's bm25() would take its document count and average length from
// those few rows; `library_bm25(grams, documents, tokens, weights...)` is the same BM25 (k1 1.2, b 0.75,
// the same arithmetic) with the count and the total trigram tokens of every document in the index
// passed in, so that a document scores as it would in a trigram table of the whole library.
#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace search_plugin {

inline constexpr const char* kLibraryBm25 = "library_bm25";

// Registers library_bm25 on `db`.
std::expected<void, std::string> register_library_bm25(sqlite3* db);

// Counts tokens as the trigram tokenizer splits a column's text, through the tokenizer itself.
class TrigramCounter {
 public:
  static std::expected<TrigramCounter, std::string> open(sqlite3* db);
  TrigramCounter(TrigramCounter&& other) noexcept;
  TrigramCounter& operator=(TrigramCounter&&) = delete;
  ~TrigramCounter();

  std::int64_t count(std::string_view text) const;

 private:
  TrigramCounter() = default;
  struct Api;
  Api* api_ = nullptr;
};

}  // namespace search_plugin
