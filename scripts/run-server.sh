#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the server on its default configuration.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ -x build/release/app/OstrelServer ]; then
  exec build/release/app/OstrelServer "$@"
fi
echo "Built the libraries, tools, tests and benchmarks. The server program does not exist yet: nothing runs."
