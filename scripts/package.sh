#!/usr/bin/env bash
# Builds the Debian package build/qelvo_VERSION_ARCH.deb (CPack): qelvo and qelvo-cli in /usr/bin,
# the desktop entry, the AppStream file, the icons and the README. Install it with
#   apt-get install ./build/qelvo_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# The flags of the test command's build, so that a build directory it made is reused as it is.
cmake -S . -B build -G Ninja -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG"
cmake --build build --target qelvo qelvo-cli qelvo-icons
rm -f build/qelvo_*.deb
(cd build && cpack -G DEB)
ls build/qelvo_*.deb
