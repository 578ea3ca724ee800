// Which spare keycode types which code point, round by round.
#include "key_rounds.hpp"

#include <gtest/gtest.h>

#include <string>

namespace accessibility {
namespace {

// Plans every round of `text` on `count` slots (the letters stand for keysyms); each round's slots as
// letters of the slot index ('0' + slot), rounds separated by '|', and the press each waited for.
struct Plan {
  std::string keys;
  std::vector<std::uint64_t> waits;
};

Plan plan_all(const std::string& text, std::size_t count, std::size_t max_rebinds) {
  std::vector<KeySlot> slots(count);
  std::vector<unsigned long> syms(text.begin(), text.end());
  Plan plan;
  std::uint64_t presses = 0;
  for (std::size_t at = 0; at < syms.size();) {
    const KeyRound round = plan_key_round(slots, std::span(syms).subspan(at), max_rebinds);
    EXPECT_GT(round.length, 0u);
    if (round.length == 0) break;
    if (!plan.keys.empty()) plan.keys += '|';
    for (std::size_t i = 0; i < round.length; ++i) {
      const std::size_t slot = round.keys[i];
      EXPECT_EQ(slots[slot].bound, syms[at + i]) << "round at " << at;
      plan.keys += static_cast<char>('0' + slot);
    }
    plan.waits.push_back(round.after_press);
    for (std::size_t slot : round.keys) slots[slot].last_press = ++presses;
    at += round.length;
  }
  return plan;
}

TEST(KeyRounds, KeycodesAreReusedAndRoundsNeverBindOneTwice) {
  struct Case {
    const char* text;
    std::size_t slots, max_rebinds;
    const char* keys;
    std::vector<std::uint64_t> waits;
  };
  const Case cases[] = {
      // Repeated keysyms stay on their keycode: one round, nothing to wait for.
      {"abab", 2, 1, "0|101", {0, 0}},
      {"abab", 2, 2, "0101", {0}},
      {"aaaa", 3, 3, "0000", {0}},
      // A new keysym takes the keycode least recently pressed, once its last press is translated.
      {"abcabc", 3, 3, "012012", {0}},
      {"abcd", 3, 3, "012|0", {0, 1}},
      {"abcdab", 3, 2, "01|20|12", {0, 1, 3}},
      // A keycode pressed in a round is not bound again in it, whatever the limit.
      {"abc", 2, 2, "01|0", {0, 1}},
      {"abcb", 2, 2, "01|01", {0, 1}},
  };
  for (const auto& c : cases) {
    const Plan plan = plan_all(c.text, c.slots, c.max_rebinds);
    EXPECT_EQ(plan.keys, c.keys) << c.text << " on " << c.slots;
    EXPECT_EQ(plan.waits, c.waits) << c.text << " on " << c.slots;
  }
}

}  // namespace
}  // namespace accessibility
