#!/usr/bin/env bash
# Installs the built release into DIR/install and packs the ZIP into
# DIR/package, both made anew.
#   install_release.sh BUILD_DIR DIR
set -euo pipefail
build=${1:?usage: install_release.sh BUILD_DIR DIR}
dir=${2:?usage: install_release.sh BUILD_DIR DIR}
rm -rf "$dir"
mkdir -p "$dir"
cmake --install "$build" --prefix "$dir/install" >"$dir/install.log"
cpack --config "$build/CPackConfig.cmake" -B "$dir/package" >"$dir/cpack.log"
echo "installed into $dir/install; packed $(cd "$dir/package" && ls ./*.zip)"
