#!/usr/bin/env bash
# Builds the Debian package sonarik_<version>_<arch>.deb (Release, with CPack)
# in the build folder given (build-package when none) and prints its path.
# Install it with: sudo apt-get install ./build-package/sonarik_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-package}
# dpkg-shlibdeps (dpkg-dev) finds the packages of the linked libraries; CPack's
# Debian generator runs file(1) on every installed file.
bash scripts/setup.sh dpkg-dev file
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"
(cd "$build" && cpack -G DEB >/dev/null)
version=$(sed -n 's/^project(sonarik VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb="$build/sonarik_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { echo "package.sh: $deb was not made" >&2; exit 1; }
echo "$deb"
