#!/usr/bin/env bash
# Fuzzes the transcript model's readers and live path with libFuzzer for a while (default 60 s):
#   scripts/fuzz-transcript.sh [seconds]
# Builds with clang (libFuzzer, AddressSanitizer with leak checks, UndefinedBehaviorSanitizer)
# into build/fuzz-transcript/, starts from the seeds in libs/transcript/fuzz/corpus/, keeps what it
# finds in build/fuzz-transcript/corpus/ and writes any crashing input there as crash-*. Save a
# reproducer in libs/transcript/fuzz/corpus/: the test binary replays that folder.
set -euo pipefail

seconds="${1:-60}"
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/build/fuzz-transcript"
cxx="$(command -v clang++-14 || command -v clang++)"
mkdir -p "$out/corpus"

# libs/json/fuzz/compat supplies std::expected where clang cannot compile the standard library's own.
"$cxx" -std=c++2b -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I "$root/libs/json/fuzz/compat" -I "$root/libs/json/include" -I "$root/libs/base/include" \
  -I "$root/libs/tessarin-interface/include" -I "$root/libs/transcript/include" -I "$root/libs/transcript/src" \
  "$root"/libs/json/src/*.cpp "$root"/libs/base/src/utf8.cpp "$root"/libs/base/src/uuid.cpp \
  "$root"/libs/base/src/panic.cpp "$root"/libs/base/src/log.cpp \
  "$root"/libs/tessarin-interface/src/stream.cpp "$root"/libs/transcript/src/*.cpp \
  "$root/libs/transcript/fuzz/transcript_fuzz.cpp" \
  $(pkg-config --cflags --libs icu-uc) -lfmt \
  -o "$out/transcript_fuzz"

cd "$out"
./transcript_fuzz -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
  -dict="$root/libs/json/fuzz/json.dict" -print_final_stats=1 -artifact_prefix="$out/" \
  corpus "$root/libs/transcript/fuzz/corpus"
