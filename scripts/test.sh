#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test: unit tests, the tests against real servers and files, and
# the end-to-end tests of the whole program in a real browser. Then checks that
# the Windows program's sources compile, and runs every fuzz target briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-test.sh

# The Windows program cannot run here, but its sources must compile: every file
# of src/ except the POSIX halves of the platform layer, with Debian's mingw-w64
# cross compiler. The libraries' headers are the host's, which are the same for
# Windows, linked into a folder of their own so that the host's C library
# headers stay out; fmt is header-only for this check, and iconv.h (which
# libxml2's headers want, from libiconv on Windows) is a one-line stand-in.
mingw_inc=$(mktemp -d)
trap 'rm -rf "$mingw_inc"' EXIT
ln -s /usr/include/fmt "$mingw_inc/fmt"
ln -s /usr/include/x86_64-linux-gnu/curl "$mingw_inc/curl"
ln -s /usr/include/libxml2/libxml "$mingw_inc/libxml"
ln -s /usr/include/unicode "$mingw_inc/unicode"
for h in simdjson.h sodium.h sodium archive.h archive_entry.h microhttpd.h zlib.h zconf.h; do
  ln -s "/usr/include/$h" "$mingw_inc/$h"
done
echo 'typedef void *iconv_t;' > "$mingw_inc/iconv.h"
mapfile -t mingw_files < <(find src -name '*.cpp' ! -name '*_posix.cpp' | sort)
# The version comes from CMake's project() line, as in the real build.
version=$(sed -n 's/^project(sonarik VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
printf '%s\0' "${mingw_files[@]}" | xargs -0 -n1 -P"$(nproc)" x86_64-w64-mingw32-g++-posix -std=c++2b -fsyntax-only \
  -Wall -Wextra -Werror -Wno-missing-field-initializers -DFMT_HEADER_ONLY "-DSONARIK_VERSION=\"$version\"" \
  -Isrc -isystem "$mingw_inc"
echo "windows build: ${#mingw_files[@]} files compile"

cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DSONARIK_SANITIZE=ON -DSONARIK_TESTS=ON >/dev/null
cmake --build build-test -j"$(nproc)"
# Every test finds its own ports and waits for what it needs, so the whole
# suite runs at once; a test that fails, fails the command.
(cd build-test && ctest --output-on-failure -j"$(nproc)" "$@")

# Every fuzz target, built with clang in a build of its own, runs about 30
# seconds on its seeds so that none of them rots; a crash, a leak or a broken
# property fails the test command. The long runs stay manual.
cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSONARIK_FUZZ=ON >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz_targets
ctest --test-dir build-fuzz -L fuzz --output-on-failure -j"$(nproc)"
