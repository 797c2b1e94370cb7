#!/usr/bin/env bash
# Installs everything the build, the tests and the demo need. Safe to run again:
# packages already present are left alone.
set -euo pipefail

APT_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  libboost1.81-dev libboost-url1.81-dev nlohmann-json3-dev libfmt-dev
  libssl-dev libcurl4-openssl-dev libicu-dev libidn2-dev
  libpng-dev zlib1g-dev libjpeg62-turbo-dev libstb-dev libzip-dev libdtl-dev
  libgtest-dev libgmock-dev libbenchmark-dev libsimdjson-dev
  clang-16 libclang-rt-16-dev lld-16
  python3 python3-dev python3-pip python3-venv mypy python3-pytest python3-pytest-xdist python3-cryptography python3-websockets python3-botocore
  chromium chromium-driver ffmpeg xvfb libnss3-tools tinyproxy openssl xdg-utils
  # Documentation the snapshot's equivalence test reads a few pages of, one
  # package per generator: Sphinx, AsciiDoc, Doxygen with DocBook, Texinfo in
  # Japanese and Chinese (about 86 MB to download and 570 MB installed, most
  # of it the LilyPond manuals both translations depend on).
  python3.11-doc git-doc libstdc++-12-doc lilypond-doc-html-ja lilypond-doc-html-zh
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# JavaScript dependencies pinned with their checksums by package-lock.json: the
# accessibility rules library and the React DevTools backend (page side), the
# HAR checker, React, esbuild and the second DevTools client (puppeteer-core,
# which downloads no browser) the tests use, and the HTML-to-markdown
# converter the page reader's benchmark compares with; nothing runs when they
# are in place (esbuild's binary is its optional platform package).
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ -f "$root/package.json" ]; then
  if ! command -v npm >/dev/null 2>&1; then
    echo "setup: installing npm (for the pinned page-side JavaScript)"
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends npm
  fi
  # The same step the package build takes (npm ci when a part is missing).
  python3 "$root/build_backend/corvane_build.py" npm-parts
fi
