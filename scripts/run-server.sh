#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the server on its demo configuration:
#   - the server runs from build/release/demo: its program in bin/, its configuration in config/,
#     seeded from app/demo-config when that holds no server file yet (server "DEMO" starting by itself; DEMO01 run by the demo device program, MX01 on the MC
#     protocol simulator, OMRON01 on the FINS simulator, a VIRTUAL device);
#   - both PLC simulators listen on 127.0.0.1 (MC on port 5002, FINS on port 9600);
#   - the server shows its window on a desktop and runs headless otherwise;
#   - the log is shown here until Ctrl+C, which ends everything this script started.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo

build=build/release
demo=$build/demo
config=$demo/config
if [ ! -e "$config/OstrelServer.xml" ]; then
  echo "Seeding $config from app/demo-config"
  mkdir -p "$config"
  cp -n app/demo-config/* "$config/"
fi

# The server reads ../config beside its own folder, so it runs from a copy in demo/bin. The demo
# device program goes to Devices/ for the server to copy, and under its running name now, so a
# rebuilt program is the one that runs.
place() { cp "$1" "$2.new" && chmod 0755 "$2.new" && mv -f "$2.new" "$2"; }
mkdir -p "$demo/bin/Devices"
place "$build/app/OstrelServer" "$demo/bin/OstrelServer"
place "$build/tools/OstrelDemoDevice" "$demo/bin/Devices/OstrelDemoDevice.exe"
place "$build/tools/OstrelDemoDevice" "$demo/bin/DEMO_DEMO01.exe"
# The MX and OMRON device programs go to Devices/ as well, the debug window beside the server.
place "$build/tools/OstrelMxDevice" "$demo/bin/Devices/OstrelMxDevice.exe"
place "$build/tools/OstrelOmronDevice" "$demo/bin/Devices/OstrelOmronDevice.exe"
place "$build/app/VirodEzo.exe" "$demo/bin/VirodEzo.exe"

started=()
cleanup() {
  trap - EXIT INT TERM
  # The server ends its device programs itself (Exit); then the simulators.
  for pid in "${started[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT INT TERM

"$build/tools/MxPlcSimulator" --port 5002 >/dev/null &
started+=($!)
"$build/tools/FinsPlcSimulator" --udp-port 9600 --tcp-port 9600 >/dev/null &
started+=($!)
"$demo/bin/OstrelServer" &
server=$!
started+=("$server")

echo "Server DEMO runs (program $demo/bin/OstrelServer, configuration $config). Ctrl+C ends it."
# Another viewer of this user may show the log already; then wait for the server alone.
"$build/tools/DebugCenterViewer" || wait "$server" || true
