#pragma once
// Replays every file of a fuzz corpus through a fuzz entry (which aborts on a broken property);
// gives the number of inputs replayed.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fuzz_checks {

inline int replay_corpus(const std::filesystem::path& corpus,
                         int (*entry)(const std::uint8_t* data, std::size_t size)) {
  int inputs = 0;
  for (const auto& file_entry : std::filesystem::directory_iterator(corpus)) {
    std::ifstream file(file_entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    ++inputs;
  }
  return inputs;
}

}  // namespace fuzz_checks
