#include "key_rounds.hpp"

#include <algorithm>

namespace accessibility {

KeyRound plan_key_round(std::vector<KeySlot>& slots, std::span<const unsigned long> keysyms, std::size_t max_rebinds) {
  KeyRound round;
  std::vector<bool> used(slots.size(), false);
  for (const unsigned long sym : keysyms) {
    std::size_t slot = slots.size();
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (slots[i].bound == sym) slot = i;
    }
    if (slot == slots.size()) {
      if (round.rebound.size() == max_rebinds) break;
      // The least recently pressed keycode this round has not used.
      for (std::size_t i = 0; i < slots.size(); ++i) {
        if (!used[i] && (slot == slots.size() || slots[i].last_press < slots[slot].last_press)) slot = i;
      }
      if (slot == slots.size()) break;
      round.after_press = std::max(round.after_press, slots[slot].last_press);
      slots[slot].bound = sym;
      round.rebound.push_back(slot);
    }
    used[slot] = true;
    round.keys.push_back(slot);
    ++round.length;
  }
  return round;
}

}  // namespace accessibility
