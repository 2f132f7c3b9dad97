#!/usr/bin/env bash
# Lays out an importable copy of the package in BUILD_DIR/python/vortan: the Python sources of python/vortan with
# the module built in BUILD_DIR, so that a sanitizer build is tested without touching the developer build.
set -euo pipefail
build_dir=${1:?usage: stage_package.sh BUILD_DIR}
root=$(cd "$(dirname "$0")/.." && pwd)
dest="$build_dir/python/vortan"
rm -rf "$dest"
mkdir -p "$dest"
cp "$root"/python/vortan/*.py "$root"/python/vortan/*.pyi "$root"/python/vortan/py.typed "$dest"/
cp "$build_dir"/vortan*.so "$dest"/
