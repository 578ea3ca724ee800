#pragma once
// The process's allocator settings.

namespace base {

// Blocks of 128 KiB and more are mapped on their own and given back to the system when freed, however
// large the blocks freed before. By default glibc raises that threshold to the largest mapped block freed
// so far, so a process whose passing payloads keep growing (the live segment sent to the page on every
// answer grows with a monologue) carves them from its arenas instead, which keep what was freed: the
// resident set then grows for as long as the payloads do. Call once, first thing in main.
void map_large_blocks_apart();

}  // namespace base
