#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test: unit tests, the tests against real servers and files, and
# the end-to-end tests of the whole program in a real browser.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-test.sh

# The Windows files of the platform layer cannot run here, but they must compile
# (fmt is header-only for this check; its headers are shared with the host).
mingw_inc=$(mktemp -d)
ln -s /usr/include/fmt "$mingw_inc/fmt"
for f in src/platform/*_windows.cpp; do
  x86_64-w64-mingw32-g++-posix -std=c++2b -fsyntax-only -Wall -Wextra -Werror -DFMT_HEADER_ONLY \
    -Isrc -isystem "$mingw_inc" "$f"
done
rm -rf "$mingw_inc"
echo "windows platform files: compile ok"

cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DSONARIK_SANITIZE=ON -DSONARIK_TESTS=ON >/dev/null
cmake --build build-test -j"$(nproc)"
cd build-test
ctest --output-on-failure -j"$(nproc)" "$@"
