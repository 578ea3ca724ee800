#pragma once
// A deterministic library of meetings in app.db's own schema, for the search benchmark: each session
// has a title, one markdown note of 150-600 words and one transcript of 1,500-6,500 words (words_json as
// the app writes it), the words drawn by Zipf's law from an English vocabulary with a long tail of
// made-up words; a three-word phrase is planted in 3% of the transcripts, and one session in 250 has
// a Chinese or Japanese note. Creation times spread over the two years 2025-2026.
#include <db-core/sqlite.hpp>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace search_bench {

inline constexpr const char* kPlantedPhrase = "quarterly roadmap alignment";

class Vocabulary {
 public:
  Vocabulary();
  // The word of a Zipf rank (0 the most frequent).
  const std::string& word(std::size_t rank) const { return words_[rank]; }
  std::size_t size() const { return words_.size(); }
  std::size_t draw(std::mt19937_64& random) const;

 private:
  std::vector<std::string> words_;
  std::vector<double> cumulative_;
};

struct LibraryOptions {
  std::size_t sessions = 10000;
  std::uint64_t seed = 20260101;
};

// Writes the library into `conn` (a migrated app.db); gives the number of words written.
std::size_t generate_library(db_core::Connection& conn, const LibraryOptions& options);

}  // namespace search_bench
