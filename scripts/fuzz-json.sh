#!/usr/bin/env bash
# Fuzzes readers built on the json module with libFuzzer for a while (default 60 s):
#   scripts/fuzz-json.sh [seconds] [target]
# target "json" (default) fuzzes libs/json's own records; "tessarin-interface" the speech-to-text
# records of libs/tessarin-interface; "transcript" the transcript model's readers and live path.
# Builds with clang (libFuzzer, AddressSanitizer with leak checks, UndefinedBehaviorSanitizer)
# into build/fuzz-<target>/, starts from the target's seeds in libs/<module>/fuzz/corpus/, keeps
# what it finds in build/fuzz-<target>/corpus/ and writes any crashing input there as crash-*.
# Save a reproducer in the module's fuzz/corpus/: its test binary replays that folder.
# Exits non-zero when the fuzzer finds a crash, a leak or a broken property.
set -euo pipefail

seconds="${1:-60}"
target="${2:-json}"
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/build/fuzz-$target"
max_len=4096
extra=()
case "$target" in
  json)
    entry="$root/libs/json/fuzz/records_fuzz.cpp"
    seeds="$root/libs/json/fuzz/corpus"
    ;;
  tessarin-interface)
    entry="$root/libs/tessarin-interface/fuzz/readers_fuzz.cpp"
    seeds="$root/libs/tessarin-interface/fuzz/corpus"
    extra=(-I "$root/libs/tessarin-interface/include" -I "$root/libs/base/include"
           "$root"/libs/tessarin-interface/src/*.cpp "$root/libs/base/src/uuid.cpp")
    ;;
  transcript)
    entry="$root/libs/transcript/fuzz/transcript_fuzz.cpp"
    seeds="$root/libs/transcript/fuzz/corpus"
    max_len=8192
    extra=(-I "$root/libs/base/include" -I "$root/libs/tessarin-interface/include"
           -I "$root/libs/transcript/include" -I "$root/libs/transcript/src"
           "$root"/libs/base/src/utf8.cpp "$root"/libs/base/src/uuid.cpp
           "$root"/libs/base/src/panic.cpp "$root"/libs/base/src/log.cpp
           "$root"/libs/tessarin-interface/src/stream.cpp "$root"/libs/transcript/src/*.cpp
           $(pkg-config --cflags --libs icu-uc) -lfmt)
    ;;
  *)
    echo "fuzz-json: unknown target '$target' (json, tessarin-interface, transcript)" >&2
    exit 2
    ;;
esac
cxx="$(command -v clang++-14 || command -v clang++)"
mkdir -p "$out/corpus"

# The fuzz build compiles the modules' sources itself; libs/json/fuzz/compat supplies
# std::expected where clang cannot compile the standard library's own.
"$cxx" -std=c++2b -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I "$root/libs/json/fuzz/compat" -I "$root/libs/json/include" \
  "$root"/libs/json/src/*.cpp "$entry" "${extra[@]}" \
  -o "$out/fuzz"

cd "$out"
./fuzz -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
  -dict="$root/libs/json/fuzz/json.dict" -print_final_stats=1 -artifact_prefix="$out/" \
  corpus "$seeds"
