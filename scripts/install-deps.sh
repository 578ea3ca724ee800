#!/usr/bin/env bash
# Installs every Debian package the tree builds, tests or runs with, then the PDF export's typesetter
# and ONNX Runtime from the npm registry (scripts/install-typesetter.sh, install-onnxruntime.sh). Idempotent: packages already present are
# skipped, so a second run does no network work.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache mold git
  # libraries
  libboost1.81-dev libboost-url1.81-dev libboost-json1.81-dev
  libssl-dev libcurl4-openssl-dev nlohmann-json3-dev libfmt-dev
  # unpacking downloaded model archives
  libarchive-dev
  libsqlite3-dev libsodium-dev libpcre2-dev
  # Unicode properties and case mapping (transcript text)
  libicu-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang libclang-rt-14-dev
  # end-to-end tests drive Debian's Chromium (never a browser that a test tool downloads)
  chromium
  # and read what the front end wrote to app.db with the sqlite3 shell
  sqlite3
  # the desktop window backend, and the X server its tests run under
  libgtk-3-dev libwebkit2gtk-4.1-dev xvfb xauth
  # the tray icon (StatusNotifierItem with its menu over D-Bus)
  libayatana-appindicator3-dev
  # and WebKitGTK's WebDriver, which the desktop window's end-to-end test drives it with
  webkit2gtk-driver
  # global shortcuts: X11 key grabs, and XTest to press keys in their tests
  libx11-dev libxtst-dev
  # meeting detection reads other applications' accessibility trees over AT-SPI (its client library and,
  # for the tests' private accessibility bus, at-spi-bus-launcher)
  libatspi2.0-dev at-spi2-core
  # secrets (Secret Service), markdown and HTML for notes
  libsecret-1-dev libcmark-gfm-dev libcmark-gfm-extensions-dev libgumbo-dev
  # YAML front matter of the vault's markdown documents
  libyaml-dev
  # the script evaluation plugin's engine (SpiderMonkey 102)
  libmozjs-102-dev
  # the secret-store integration test runs a private keyring on a private D-Bus session
  gnome-keyring dbus dbus-bin
  # the template engine's differential test renders the same templates with Jinja2
  python3-jinja2
  # audio: the PulseAudio client library, FFmpeg for decoding sounds, and the private server, its tools
  # and the speech synthesiser the capture tests play through it
  libpulse-dev libavcodec-dev libavformat-dev libavutil-dev libswresample-dev
  pulseaudio pulseaudio-utils espeak-ng
  # on-device models: the tests build small ONNX graphs, and make spoken and silent MP3/OGG fixtures
  python3-onnx sox libsox-fmt-mp3
  # the encoding benchmarks' baseline: LAME's own command line at the app's settings
  lame
  # audio utilities: resampling, MP3, Ogg Vorbis, FLAC, voice activity; the real FFT of the delay estimator
  libsoxr-dev libmp3lame-dev libvorbis-dev libogg-dev libflac++-dev libwebrtc-audio-processing-dev libkissfft-dev
  # fonts the PDF export and the window fall back to: other scripts, Chinese, Japanese and Korean, emoji
  # (Symbola's outlines print in the PDF; the window draws the colour ones), and fontconfig's headers
  fonts-noto-core fonts-noto-cjk fonts-noto-color-emoji fonts-symbola libfontconfig-dev
  # the PDF export's tests read the exported files back (pdftotext, pdfinfo, pdffonts, pdftoppm)
  poppler-utils
)

# The front end and the end-to-end tests build with Node.js and npm. The machine's own Node.js is
# used when there is one; Debian's is installed only where node is missing.
if ! command -v node >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -ne 0 ]; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
  fi
  echo "install-deps: installing ${missing[*]}"
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

bash "$(dirname "${BASH_SOURCE[0]}")/install-typesetter.sh"
bash "$(dirname "${BASH_SOURCE[0]}")/install-onnxruntime.sh"
