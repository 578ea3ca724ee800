# Every outside library the tree links against, found once here. Packages come from
# scripts/install-deps.sh (Debian 12).
find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED COMPONENTS url)
find_package(fmt REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
# The desktop window backend (libs/host).
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT2GTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
# The tray: ayatana AppIndicator (StatusNotifierItem with a dbusmenu)
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
# Global shortcuts (libs/host): key grabs on X11; XTest synthesises keys in their tests.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(XTST REQUIRED IMPORTED_TARGET xtst)
include(GoogleTest)
# The application database (libs/db-change, libs/db-core and above).
find_package(SQLite3 REQUIRED)
# Settings, typed value store and secure store (libs/storage, plugins/store2), notes to HTML (libs/buffer).
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(CMARK_GFM REQUIRED IMPORTED_TARGET libcmark-gfm)  # links the extensions library too
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)
# The system's font folders, for the PDF typesetter (libs/export-core).
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
# Front matter of the vault's markdown documents (libs/frontmatter): YAML read and written with libyaml.
pkg_check_modules(YAML REQUIRED IMPORTED_TARGET yaml-0.1)
# SHA-256 of session audio files (libs/fs-sync-core).
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
# Audio (libs/audio-device, libs/audio-actual): the PulseAudio client and FFmpeg to decode sounds.
pkg_check_modules(LIBPULSE REQUIRED IMPORTED_TARGET libpulse)
# Media pausing over MPRIS (plugins/transcription).
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswresample)
# ICU: Unicode properties and case mapping of transcript text and device names.
pkg_check_modules(ICU_UC REQUIRED IMPORTED_TARGET icu-uc)
# Audio utilities: resampling (soxr), MP3 (LAME), Ogg Vorbis, FLAC in tests, voice activity.
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
pkg_check_modules(LAME REQUIRED IMPORTED_TARGET lame)
pkg_check_modules(VORBISFILE REQUIRED IMPORTED_TARGET vorbisfile)
pkg_check_modules(VORBISENC REQUIRED IMPORTED_TARGET vorbisenc vorbis ogg)
pkg_check_modules(WEBRTC_AUDIO_PROCESSING REQUIRED IMPORTED_TARGET webrtc-audio-processing)
pkg_check_modules(FLAC REQUIRED IMPORTED_TARGET flac)
# The script evaluation plugin's engine (plugins/js): SpiderMonkey 102.
pkg_check_modules(MOZJS REQUIRED IMPORTED_TARGET mozjs-102)
# SHA-256 of session-ingest fingerprints (libs/session-ingest).
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
