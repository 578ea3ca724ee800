#pragma once
// A compiled PCRE2 pattern in UTF mode with Unicode classes, shared by all threads.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <optional>
#include <string_view>
#include <vector>

namespace buffer {

class Regex {
 public:
  explicit Regex(const char* pattern);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  bool matches(std::string_view text) const;
  // Start and end offsets of the whole match and of each group, from `offset` on. A call with an
  // offset must follow one over the same text from offset 0 (which checks that it is UTF-8).
  std::optional<std::vector<std::pair<std::size_t, std::size_t>>> find(std::string_view text,
                                                                      std::size_t offset) const;

 private:
  pcre2_code* code_;
};

}  // namespace buffer
