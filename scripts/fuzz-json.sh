#!/usr/bin/env bash
# Fuzzes readers built on the json module with libFuzzer for a while (default 60 s):
#   scripts/fuzz-json.sh [seconds] [target]
# target "json" (default) fuzzes libs/json's own records; "tessarin-interface" the speech-to-text
# records of libs/tessarin-interface; "transcript" the transcript model's readers and live path;
# "stt-adapters" what the speech-to-text adapters read from providers (live frames, session
# acknowledgements, Retry-After, batch bodies); "soniox" the Soniox live frames and file records;
# "template-engine" the template engine's parser and renderer under their bounds (any text);
# "subtitles" the transcription plugin's subtitle readers (SubRip, WebVTT, SubStation, MicroDVD);
# "voiceprints" its readers of a stored transcript's words and speaker hints, and the hints it merges;
# "tiptap" markdown to editor documents and back, and any JSON as an editor document; "search-query"
# the search plugin's query compiler and runner on a small index (any text);
# "vault-frontmatter", "vault-meta", "vault-transcript" the vault's readers of front matter,
# "_meta.json" and "transcript.json" (each read, written and read back);
# "session-ingest" any JSON as a session-ingest envelope, measured, validated and fingerprinted;
# "deeplink" the deep-link query decoder, link and share-open parsing and the notification record's reader;
# "sync-relay" the sync relay's readers of publish and enrollment bodies and of page and wait queries;
# "e2ee" the encrypted record's Envelope and OwnedProtectedField readers, key texts, the identity and
# key-grant records (opened as grants and enrollment packages) and account ids.
# "auth" the sign-in store's readers: the stored session, an access token's claims payload and the
# protected file's bytes with the plain-text map they hold.
# "legacy" the earlier library's readers (JSON files, front matter, transcripts), each file read twice.
# "cloud-api" the cloud API client's readers of every reply body (connections, ticket and collection
# pages, Google and Graph calendar and event lists), each written and read back.
# "meeting-ax" meeting detection's readers of other applications' texts (node lists through the chat
# analysis, labels through the parsers, language names, .desktop files).
# key-grant records (opened as grants and enrollment packages) and account ids; "replica" the encrypted
# replica's value encoding, transcript chunk names and words, and witness log events stored as
# witness records (libs/db-app); "replica-apply" the apply page over an in-memory app database fed
# arbitrary records, payloads and local states (no write to a plain table for records that do not open);
# "witness" the witness client's readers of the service's page, publish and wait replies, each written
# and read back (libs/db-sync); "rezavoviv" the readers of the stored full-resync recovery state and
# workspace binding, each accepted record written and read back (libs/db-app); "rezavoviv-inputs" the
# sync configuration commands' witness settings, workspace projection, answer and runtime
# configuration (plugins/db), each
# accepted record written and read back, the projection checked and an accepted witness's endpoint
# validated (plain http only to the loopback hosts); "rezavoviv-results" the readers of the sync
# extension's status, send and receive documents, each accepted result written and read back, and of the
# error list at the end of a failure's message (libs/rezavoviv); "rezavoviv-replies" the sync
# extension's readers of the relay's replies (send reply, changes page, status, key text, error list;
# libs/rezavoviv-extension); "legacy-paths" the legacy-file cleanup's checks of a recorded source path
# (plugins/db): accepted paths are plain names strictly below the root.
# Builds with clang (libFuzzer, AddressSanitizer with leak checks, UndefinedBehaviorSanitizer)
# into build/fuzz-<target>/, starts from the target's seeds in <module>/fuzz/corpus/, keeps
# what it finds in build/fuzz-<target>/corpus/ and writes any crashing input there as crash-*.
# Save a reproducer in the module's fuzz/corpus/: its test binary replays that folder.
# FUZZ_JOBS sets how many sources compile at once (default 4).
# Exits non-zero when the fuzzer finds a crash, a leak or a broken property.
set -euo pipefail

seconds="${1:-60}"
target="${2:-json}"
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/build/fuzz-$target"
max_len=4096
dict="$root/libs/json/fuzz/json.dict"
extra=()
# Targets that name `sources` build them one object at a time, in parallel. clang 14 cannot put
# UndefinedBehaviorSanitizer and coverage on coroutines together, so `coroutine_sources` (only linked,
# never run by the entry) get AddressSanitizer and coverage alone.
sources=()
coroutine_sources=()
libs=()
include_dirs=()
cflags=()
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
  stt-adapters|soniox)
    # The readers of the speech-to-text client, with the modules they use.
    sources=(libs/tessarin-client/src/adapter/{deepgram_live,deepgram_flux,cartesia,corvane,xai_live}.cpp
             libs/tessarin-client/src/adapter/{xai_batch,deepgram_batch,cartesia_batch,compatible_batch,soniox}.cpp
             libs/tessarin-client/src/adapter/openai/{realtime_events,transcription_stream,batch_stream,transcription_response}.cpp
             libs/tessarin-client/src/adapter/{dashscope/task_events,fireworks/messages,assemblyai/batch,elevenlabs/batch}.cpp
             libs/tessarin-client/src/speaker_hints.cpp
             libs/tessarin-client/src/adapter/pyannote/batch_records.cpp
             libs/tessarin-client/src/{sse_frames,sse_item_reader,compatible_records}.cpp
             libs/tessarin-client/src/adapter/{assemblyai/streaming_messages,dashscope/realtime_events}.cpp
             libs/tessarin-client/src/adapter/{gladia/live_messages,mistral/realtime_events}.cpp
             libs/tessarin-client/src/adapter/{elevenlabs/realtime_messages,meta/realtime_events}.cpp
             libs/tessarin-client/src/adapter/{mistral/live,nari/live,meta/live}.cpp
             libs/tessarin-client/src/adapter/{google_generative_ai,google_cloud,azure_speech,meta,smallestai,mistral}/batch.cpp
             libs/tessarin-client/src/adapter/smallestai/{live_messages,live}.cpp
             libs/tessarin-client/src/{provider_values,text_words,base64}.cpp
             libs/tessarin-client/src/adapter/{elevenlabs/live,wisprflow_live}.cpp libs/tessarin-client/src/{base64,live_frames}.cpp
             libs/tessarin-client/src/adapter/{gladia/batch_records,speechmatics/batch_records,revai/batch_records}.cpp
             libs/tessarin-client/src/{provider_records,endpoints,language_support,provider_hosts}.cpp libs/web-url/src/url.cpp
             libs/tessarin-client/src/{deepgram_query,error,auth,adapter_kind,provider_error}.cpp
             libs/ws-client/src/{error,session_ack_check,connection_request}.cpp
             libs/tessarin-interface/src/{language,stream}.cpp libs/async/src/task.cpp
             libs/tracing/src/redaction.cpp libs/platform/src/dirs.cpp
             libs/base/src/*.cpp libs/json/src/*.cpp)
    coroutine_sources=(libs/tessarin-client/src/live_request.cpp libs/tessarin-client/src/adapter/google_generative_ai/live.cpp libs/tessarin-client/src/adapter/wisprflow.cpp)
    libs=(-lboost_url -lcrypto -lfmt -lpcre2-8)
    if [[ "$target" == soniox ]]; then
      entry="$root/libs/soniox/fuzz/soniox_fuzz.cpp"
      seeds="$root/libs/soniox/fuzz/corpus"
      sources+=(libs/soniox/src/{tokens,live}.cpp)
    else
      entry="$root/libs/tessarin-client/fuzz/adapters_fuzz.cpp"
      seeds="$root/libs/tessarin-client/fuzz/corpus"
    fi
    max_len=8192
    ;;
  template-engine)
    entry="$root/libs/template-engine/fuzz/template_fuzz.cpp"
    seeds="$root/libs/template-engine/fuzz/corpus"
    dict="$root/libs/template-engine/fuzz/template.dict"
    sources=(libs/template-engine/src/*.cpp)
    libs=(-lfmt)
    max_len=8192
    ;;
  subtitles)
    entry="$root/plugins/transcription/fuzz/subtitles_fuzz.cpp"
    seeds="$root/plugins/transcription/fuzz/corpus"
    dict="$root/plugins/transcription/fuzz/subtitles.dict"
    max_len=65536
    extra=(-I "$root/plugins/transcription/include" -I "$root/libs/transcript/include"
           "$root/plugins/transcription/src/subtitle_formats.cpp" "$root/plugins/transcription/src/webvtt_reader.cpp"
           "$root/libs/base/src/utf8.cpp")
    ;;
  voiceprints)
    entry="$root/plugins/transcription/fuzz/voiceprint_fuzz.cpp"
    seeds="$root/plugins/transcription/fuzz/voiceprint-corpus"
    max_len=8192
    extra=(-I "$root/plugins/transcription/include" -I "$root/libs/embedding/include" -I "$root/libs/onnx/include" -I "$root/libs/tessarin-client/include"
           "$root/plugins/transcription/src/voiceprint_readers.cpp" "$root/plugins/transcription/src/voiceprint_hints.cpp"
           "$root/libs/embedding/src/spans.cpp")
    ;;
  tiptap)
    entry="$root/libs/tiptap/fuzz/conversions_fuzz.cpp"
    seeds="$root/libs/tiptap/fuzz/corpus"
    dict=""
    sources=(libs/tiptap/src/*.cpp libs/buffer/src/*.cpp libs/json/src/*.cpp libs/base/src/panic.cpp)
    libs=($(pkg-config --libs libcmark-gfm gumbo libpcre2-8))
    max_len=8192
    ;;
  vault-frontmatter|vault-meta|vault-transcript)
    entry="$root/libs/fs-sync-core/fuzz/vault_readers_fuzz.cpp"
    seeds="$root/libs/fs-sync-core/fuzz/corpus"
    dict=""
    case "$target" in
      vault-frontmatter) cflags=(-DVAULT_FUZZ_READER="'f'") ;;
      vault-meta) cflags=(-DVAULT_FUZZ_READER="'m'") ;;
      *) cflags=(-DVAULT_FUZZ_READER="'t'") ;;
    esac
    sources=(libs/frontmatter/src/document/*.cpp libs/fs-sync-core/src/session_meta.cpp
             libs/fs-format/src/transcript.cpp libs/base/src/utf8.cpp libs/json/src/*.cpp)
    libs=(-lyaml -lfmt)
    max_len=8192
    ;;
  legacy)
    entry="$root/libs/legacy-vault/fuzz/legacy_fuzz.cpp"
    seeds="$root/libs/legacy-vault/fuzz/corpus"
    sources=(libs/legacy-vault/src/*.cpp libs/frontmatter/src/document/*.cpp libs/base/src/utf8.cpp libs/json/src/*.cpp)
    libs=(-lyaml -lfmt -lsodium)
    max_len=8192
    ;;
  session-ingest)
    entry="$root/libs/session-ingest/fuzz/envelope_fuzz.cpp"
    seeds="$root/libs/session-ingest/fuzz/corpus"
    sources=(libs/session-ingest/src/{records,validate,fingerprint,error}.cpp libs/json/src/*.cpp
             libs/base/src/utf8.cpp libs/db-core/src/error.cpp)
    libs=(-lsodium -lfmt)
    max_len=8192
    ;;
  search-query)
    entry="$root/plugins/search/fuzz/query_fuzz.cpp"
    seeds="$root/plugins/search/fuzz/corpus"
    dict=""
    sources=(plugins/search/src/{query_compiler,query_runner,highlight,search_records,search_index,gram_ranking,fts5_api}.cpp
             libs/db-core/src/{sqlite,error}.cpp libs/storage/src/{beneath,io_error,private_files,read_text}.cpp
             libs/base/src/*.cpp)
    # storage's asynchronous writer needs the runtime, which clang 14 cannot build; the entry never
    # calls it, and runtime_stub.cpp stands in for the two symbols it refers to.
    coroutine_sources=(libs/storage/src/atomic_write.cpp plugins/search/fuzz/runtime_stub.cpp)
    include_dirs=(plugins/search/include)
    cflags=($(pkg-config --cflags glib-2.0))
    libs=(-lsqlite3 -lfmt $(pkg-config --libs glib-2.0))
    max_len=2048
    ;;
  deeplink)
    entry="$root/plugins/deeplink2/fuzz/deeplink_fuzz.cpp"
    seeds="$root/plugins/deeplink2/fuzz/corpus"
    sources=(plugins/deeplink2/src/{query,links,share_open}.cpp libs/web-url/src/url.cpp libs/notification-interface/src/notification.cpp
             libs/base/src/utf8.cpp libs/json/src/*.cpp)
    include_dirs=(plugins/deeplink2/include)
    libs=(-lboost_url -lfmt)
    ;;
  sync-relay)
    entry="$root/libs/sync-relay/fuzz/sync_relay_fuzz.cpp"
    seeds="$root/libs/sync-relay/fuzz/corpus"
    sources=(libs/sync-relay/src/wire.cpp libs/base/src/utf8.cpp libs/json/src/*.cpp)
    include_dirs=(libs/sync-relay/include)
    libs=(-lfmt)
    ;;
  e2ee)
    entry="$root/libs/e2ee/fuzz/e2ee_fuzz.cpp"
    seeds="$root/libs/e2ee/fuzz/corpus"
    sources=(libs/e2ee/src/*.cpp libs/base/src/utf8.cpp libs/base/src/uuid.cpp libs/json/src/*.cpp)
    include_dirs=(libs/e2ee/src)
    libs=(-lsodium -lcrypto -lfmt)
    ;;
  auth)
    entry="$root/plugins/auth/fuzz/auth_fuzz.cpp"
    seeds="$root/plugins/auth/fuzz/corpus"
    sources=(libs/auth-session/src/{session,claims,base64}.cpp plugins/auth/src/auth_file_format.cpp
             libs/base/src/utf8.cpp libs/json/src/*.cpp)
    include_dirs=(plugins/auth/include plugins/auth/src)
    libs=(-lsodium -lfmt)
    ;;
  cloud-api)
    entry="$root/libs/api-client/fuzz/cloud_api_fuzz.cpp"
    seeds="$root/libs/api-client/fuzz/corpus"
    max_len=8192
    sources=(libs/json/src/*.cpp)
    libs=(-lfmt)
    ;;
  meeting-ax)
    entry="$root/libs/detect/fuzz/meeting_ax_fuzz.cpp"
    seeds="$root/libs/detect/fuzz/corpus"
    max_len=16384
    sources=(libs/detect/src/{installed_app,installed_apps,languages}.cpp libs/detect/src/meeting_ax/*.cpp libs/base/src/utf8.cpp
             libs/tessarin-interface/src/language.cpp libs/json/src/*.cpp)
    libs=($(pkg-config --libs icu-uc) -lfmt)
    ;;
  replica)
    entry="$root/libs/db-app/fuzz/replica_fuzz.cpp"
    seeds="$root/libs/db-app/fuzz/corpus"
    cflags=(-DREPLICA_FUZZ_WITHOUT_APPLY)
    sources=(libs/db-app/src/e2ee/{library,replica_error,replica_storage,replica_value,witness}.cpp
             libs/db-core/src/{sqlite,error}.cpp libs/e2ee/src/*.cpp libs/base/src/*.cpp libs/json/src/*.cpp)
    libs=(-lsqlite3 -lsodium -lcrypto -lfmt)
    ;;
  replica-apply)
    entry="$root/libs/db-app/fuzz/replica_fuzz.cpp"
    seeds="$root/libs/db-app/fuzz/corpus"
    # The whole app schema (the real migrations) on an in-memory database. libs/async does not compile
    # with clang 14: a flag-only CancelToken stands in, and the pool code is left out.
    cflags=(-DREPLICA_FUZZ_APPLY_ONLY)
    sources=(libs/db-app/fuzz/{replica_apply_fuzz,cancel_flag_only}.cpp
             $(cd "$root" && ls libs/db-app/src/*.cpp libs/db-app/src/*/*.cpp | grep -v '/runner_pool.cpp$')
             libs/db-migrate/src/*.cpp libs/db-core/src/{sqlite,error,rows}.cpp libs/legacy-vault/src/*.cpp
             libs/frontmatter/src/document/*.cpp libs/e2ee/src/*.cpp libs/tiptap/src/*.cpp libs/buffer/src/*.cpp
             libs/base/src/*.cpp libs/json/src/*.cpp)
    include_dirs=(libs/db-app/src libs/db-core/src)
    libs=(-lsqlite3 -lsodium -lcrypto -lfmt $(pkg-config --libs yaml-0.1 libcmark-gfm gumbo libpcre2-8))
    max_len=2048
    ;;
  witness)
    entry="$root/libs/db-sync/fuzz/witness_fuzz.cpp"
    seeds="$root/libs/db-sync/fuzz/corpus"
    sources=(libs/db-sync/src/witness/wire.cpp libs/base/src/utf8.cpp libs/json/src/*.cpp)
    libs=(-lfmt)
    ;;
  rezavoviv)
    entry="$root/libs/db-app/fuzz/rezavoviv_records_fuzz.cpp"
    seeds="$root/libs/db-app/fuzz/rezavoviv_corpus"
    cflags=(-DREZAVOVIV_FUZZ_ENTRY)
    sources=(libs/db-app/src/rezavoviv/{recovery_records,recovery_store,cancellable_step,state_error}.cpp
             libs/db-core/src/{error,sqlite,rows}.cpp
             libs/e2ee/src/*.cpp libs/base/src/*.cpp libs/json/src/*.cpp)
    include_dirs=(libs/db-app/src)
    libs=(-lsqlite3 -lsodium -lcrypto -lfmt)
    ;;
  rezavoviv-inputs)
    entry="$root/plugins/db/fuzz/rezavoviv_inputs_fuzz.cpp"
    seeds="$root/plugins/db/fuzz/corpus"
    include_dirs=(plugins/db/include)
    sources=(libs/db-app/src/rezavoviv/{recovery_records,state_error}.cpp libs/db-core/src/error.cpp
             plugins/db/src/rezavoviv_records.cpp
             libs/db-sync/src/witness/client.cpp libs/web-url/src/url.cpp
             libs/e2ee/src/*.cpp libs/base/src/*.cpp libs/json/src/*.cpp)
    libs=(-lsqlite3 -lsodium -lcrypto -lfmt -lboost_url)
    ;;
  rezavoviv-results)
    entry="$root/libs/rezavoviv/fuzz/network_results_fuzz.cpp"
    seeds="$root/libs/rezavoviv/fuzz/corpus"
    cflags=(-DREZAVOVIV_RESULTS_FUZZ_ENTRY)
    sources=(libs/rezavoviv/src/{network_results,error_kind}.cpp libs/db-core/src/error.cpp libs/base/src/utf8.cpp
             libs/json/src/*.cpp)
    libs=(-lfmt)
    ;;
  rezavoviv-replies)
    entry="$root/libs/rezavoviv-extension/fuzz/replies_fuzz.cpp"
    seeds="$root/libs/rezavoviv-extension/fuzz/corpus"
    cflags=(-DREZAVOVIV_REPLIES_FUZZ_ENTRY)
    include_dirs=(libs/rezavoviv-extension/src)
    sources=(libs/rezavoviv-extension/src/replies.cpp)
    libs=()
    ;;
  legacy-paths)
    entry="$root/plugins/db/fuzz/legacy_paths_fuzz.cpp"
    seeds="$root/plugins/db/fuzz/legacy_paths_corpus"
    cflags=(-DLEGACY_PATHS_FUZZ_ENTRY)
    include_dirs=(plugins/db/include)
    sources=(plugins/db/src/legacy_cleanup_paths.cpp libs/base/src/utf8.cpp)
    libs=()
    max_len=1024
    ;;
  *)
    echo "fuzz-json: unknown target '$target' (json, tessarin-interface, transcript, stt-adapters, soniox," \
         "template-engine, subtitles, tiptap, search-query, vault-frontmatter, vault-meta, vault-transcript," \
         "session-ingest, deeplink, sync-relay, e2ee, auth, legacy, cloud-api, meeting-ax, replica, replica-apply," \
         "witness, rezavoviv, rezavoviv-inputs, rezavoviv-results, rezavoviv-replies, legacy-paths)" >&2
    exit 2
    ;;
esac
cxx="$(command -v clang++-14 || command -v clang++)"
mkdir -p "$out/corpus"

# The fuzz build compiles the modules' sources itself; libs/json/fuzz/compat supplies
# std::expected where clang cannot compile the standard library's own.
if (( ${#sources[@]} == 0 )); then
  "$cxx" -std=c++2b -O1 -g -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I "$root/libs/json/fuzz/compat" -I "$root/libs/json/include" -I "$root/libs/base/include" \
    "$root"/libs/json/src/*.cpp "$entry" "${extra[@]}" \
    -o "$out/fuzz"
else
  includes=(-I "$root/libs/json/fuzz/compat")
  for dir in "$root"/libs/*/include; do includes+=(-I "$dir"); done
  for dir in "${include_dirs[@]}"; do includes+=(-I "$root/$dir"); done
  rm -rf "$out/obj" && mkdir -p "$out/obj"
  compile() {  # source, sanitizers
    local object="$out/obj/$(echo "$1" | tr / _).o"
    "$cxx" -std=c++2b -O1 -g1 -fno-omit-frame-pointer -fsanitize="$2" -fno-sanitize-recover=undefined \
      "${includes[@]}" ${cflags[@]+"${cflags[@]}"} -c "$1" -o "$object"
  }
  cd "$root"
  pids=()
  for source in "$entry" "${sources[@]}"; do
    compile "$source" fuzzer-no-link,address,undefined &
    pids+=($!)
    if (( ${#pids[@]} >= ${FUZZ_JOBS:-4} )); then wait "${pids[0]}"; pids=("${pids[@]:1}"); fi
  done
  for source in "${coroutine_sources[@]}"; do compile "$source" fuzzer-no-link,address & pids+=($!); done
  for pid in "${pids[@]}"; do wait "$pid"; done
  "$cxx" -fsanitize=fuzzer,address,undefined "$out"/obj/*.o "${libs[@]}" -o "$out/fuzz"
fi

cd "$out"
./fuzz -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
  ${dict:+-dict="$dict"} -print_final_stats=1 -artifact_prefix="$out/" \
  corpus "$seeds"
