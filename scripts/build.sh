#!/usr/bin/env bash
# Configures and builds one build folder: scripts/build.sh <folder> [extra cmake arguments].
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
case $dir in /*) ;; *) dir=$root/$dir ;; esac # a relative folder lies in the repository
cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)"
