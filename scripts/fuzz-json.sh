#!/usr/bin/env bash
# Fuzzes the json module's readers with libFuzzer for a while (default 60 s):
#   scripts/fuzz-json.sh [seconds] [target]
# target "json" (default) fuzzes libs/json's own records; "tessarin-interface" the speech-to-text
# records of libs/tessarin-interface, read through the same module.
# Builds with clang (libFuzzer, AddressSanitizer with leak checks, UndefinedBehaviorSanitizer)
# into build/fuzz-json/, starts from the seeds in libs/json/fuzz/corpus/, keeps what it finds
# in build/fuzz-json/corpus/ and writes any crashing input to build/fuzz-json/crash-*.
# Exits non-zero when the fuzzer finds a crash, a leak or a broken property.
set -euo pipefail

seconds="${1:-60}"
target="${2:-json}"
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/build/fuzz-json"
entry="$root/libs/json/fuzz/records_fuzz.cpp"
seeds="$root/libs/json/fuzz/corpus"
extra=()
if [ "$target" = "tessarin-interface" ]; then
  out="$root/build/fuzz-tessarin-interface"
  entry="$root/libs/tessarin-interface/fuzz/readers_fuzz.cpp"
  seeds="$root/libs/tessarin-interface/fuzz/corpus"
  extra=(-I "$root/libs/tessarin-interface/include" -I "$root/libs/base/include"
         "$root"/libs/tessarin-interface/src/*.cpp "$root/libs/base/src/uuid.cpp")
fi
cxx="$(command -v clang++-14 || command -v clang++)"
mkdir -p "$out/corpus"

# The fuzz build compiles the module's sources itself; fuzz/compat supplies std::expected where
# clang cannot compile the standard library's own.
"$cxx" -std=c++2b -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I "$root/libs/json/fuzz/compat" -I "$root/libs/json/include" "${extra[@]}" \
  "$root"/libs/json/src/*.cpp "$entry" \
  -o "$out/json_fuzz"

cd "$out"
./json_fuzz -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
  -dict="$root/libs/json/fuzz/json.dict" -print_final_stats=1 -artifact_prefix="$out/" \
  corpus "$seeds"
