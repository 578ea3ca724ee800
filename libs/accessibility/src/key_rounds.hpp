#pragma once
// Which spare keycode types which code point. Text goes in rounds: a round binds at most a set number
// of keycodes anew (in one change of the mapping, so clients read the keymap once per round) and never
// binds one keycode twice, so within a round every press reads the mapping the round set. Keycodes
// that hold a keysym already are pressed again; new keysyms take the keycodes least recently pressed,
// whose last press the receiving client must have translated before the round's mapping is set.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace accessibility {

struct KeySlot {
  unsigned long bound = 0;       // keysym; 0 (NoSymbol): nothing bound
  std::uint64_t last_press = 0;  // number of its latest press; 0: never pressed
};

struct KeyRound {
  std::size_t length = 0;             // code points of the text this round types
  std::vector<std::size_t> keys;      // slot of each of them
  std::vector<std::size_t> rebound;   // slots bound anew (their `bound` updated)
  std::uint64_t after_press = 0;      // the press the client must have translated first (0: none)
};

// Plans the round that starts at `keysyms[0]` (non-empty) on `slots` (non-empty), updating their
// bindings; at most `max_rebinds` (at least 1) slots are bound anew.
KeyRound plan_key_round(std::vector<KeySlot>& slots, std::span<const unsigned long> keysyms, std::size_t max_rebinds);

}  // namespace accessibility
