#!/usr/bin/env bash
# Installs what is missing, builds the programs the demo needs and runs the server on its demo
# configuration:
#   - the server runs from <demo>/bin (default build/release/demo/bin) with its configuration in
#     <demo>/config, seeded from app/demo-config when that holds no server file yet (server
#     "DEMO" starting by itself; DEMO01 run by the demo device program, MX01 on the MC protocol
#     simulator, OMRON01 on the FINS simulator, a VIRTUAL device);
#   - both PLC simulators listen on 127.0.0.1, on the ports the configuration gives MX01 and
#     OMRON01 (MC on port 5002, FINS on UDP and TCP port 9600 at first); a simulator that cannot
#     listen ends the script before the server starts;
#   - the server shows its window on a desktop and runs headless otherwise;
#   - the log is shown here. Ctrl+C ends everything this script started; when the server ends by
#     itself (or is killed), the script ends too, with the server's exit code.
#
# Environment (all optional):
#   OSTREL_BUILD_DIR    the build folder (default build/release)
#   OSTREL_DEMO_DIR     the demo's folder (default <build folder>/demo)
#   OSTREL_NO_BUILD=1   run the programs as they are built: no package check, no build
#   OSTREL_NO_VIEWER=1  show no log here (another viewer shows it)
#   OSTREL_MC_PORT, OSTREL_FINS_PORT, OSTREL_SERVER_PORT
#                       other ports for the MC simulator, the FINS simulator and the server's
#                       listening port; they are written into the demo configuration, and the
#                       simulators listen on the ports it names from then on
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

build=${OSTREL_BUILD_DIR:-build/release}
demo=$(realpath -m "${OSTREL_DEMO_DIR:-$build/demo}")
config=$demo/config

# The programs of the demo: the server, the device programs it copies from Devices/, the debug
# window, the simulators and the log viewer.
targets=(OstrelServer OstrelDemoDevice OstrelMxDevice OstrelOmronDevice VirodEzo MxPlcSimulator FinsPlcSimulator
         DebugCenterViewer)
if [ "${OSTREL_NO_BUILD:-0}" != 1 ]; then
  bash scripts/setup.sh
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
fi

if [ ! -e "$config/OstrelServer.xml" ]; then
  echo "Seeding $config from app/demo-config"
  mkdir -p "$config"
  cp -n app/demo-config/* "$config/"
fi

# Ports asked for are written into the configuration: the server's listening port, the MC
# station that MX01 uses and OMRON01's FINS link.
if [ -n "${OSTREL_SERVER_PORT:-}" ]; then
  sed -i "/<Server>/,/<\/Server>/ s|<Port>[0-9]*</Port>|<Port>$OSTREL_SERVER_PORT</Port>|" "$config/OstrelServer.xml"
fi
if [ -n "${OSTREL_MC_PORT:-}" ] && [ -f "$config/MxStations.ini" ]; then
  sed -i "/^\[1\]/,/^\[/ s/^Port=[0-9]*/Port=$OSTREL_MC_PORT/" "$config/MxStations.ini"
fi
if [ -n "${OSTREL_FINS_PORT:-}" ] && [ -f "$config/OMRON01.ini" ]; then
  sed -i "/^\[CS1\]/,/^\[/ s/^Port=[0-9]*/Port=$OSTREL_FINS_PORT/" "$config/OMRON01.ini"
fi
# The simulators listen where the configuration points the devices: its own ports, those an
# earlier run wrote, or an edit by hand.
config_port() {
  [ -f "$1" ] || return 0
  sed -n "/^[[:space:]]*\[[[:space:]]*$2[[:space:]]*\]/I,/^[[:space:]]*\[/ s/^[[:space:]]*Port[[:space:]]*=[[:space:]]*\([0-9][0-9]*\).*/\1/Ip" "$1" |
    sed -n 1p # reads on to the end: no SIGPIPE for the first sed under pipefail
}
mc_port=${OSTREL_MC_PORT:-$(config_port "$config/MxStations.ini" 1)}
mc_port=${mc_port:-5002}
fins_port=${OSTREL_FINS_PORT:-$(config_port "$config/OMRON01.ini" CS1)}
fins_port=${fins_port:-9600}
server_name=$(sed -n 's/.*<Ostrel[^>]* Name="\([^"]*\)".*/\1/p' "$config/OstrelServer.xml" | head -n 1)

# The server reads ../config beside its own folder, so it runs from a copy in <demo>/bin. Device
# programs go to Devices/, from where the server copies each under its running name
# (<SERVER>_<DEVICE>.exe) when that is missing: the copies of an earlier run are removed, so the
# programs just built run.
place() { cp "$1" "$2.new" && chmod 0755 "$2.new" && mv -f "$2.new" "$2"; }
mkdir -p "$demo/bin/Devices"
place "$build/app/OstrelServer" "$demo/bin/OstrelServer"
place "$build/tools/OstrelDemoDevice" "$demo/bin/Devices/OstrelDemoDevice.exe"
# The MX and OMRON device programs go to Devices/ as well, the debug window beside the server.
place "$build/tools/OstrelMxDevice" "$demo/bin/Devices/OstrelMxDevice.exe"
place "$build/tools/OstrelOmronDevice" "$demo/bin/Devices/OstrelOmronDevice.exe"
place "$build/app/VirodEzo.exe" "$demo/bin/VirodEzo.exe"
rm -f "$demo/bin/"*_*.exe

started=()
server=""

# Whether a process runs (an ended one that nobody has reaped yet does not).
running() {
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "${state:0:1}" != Z ]
}

# Ends the device programs still running from the demo's folder: those of a server that was
# killed. SIGTERM first, so that they remove their own kernel objects.
end_left_programs() {
  local pids=() left=() p target
  # The folder is compared as it is: characters such as '[' or '*' in its path are no pattern.
  for p in /proc/[0-9]*/exe; do
    target=$(readlink "$p" 2>/dev/null) || continue
    case "$target" in
      "$demo"/bin/*_*.exe | "$demo"/bin/*_*".exe (deleted)") p=${p#/proc/}; pids+=("${p%/exe}") ;;
    esac
  done
  [ ${#pids[@]} -eq 0 ] && return 0
  kill -TERM "${pids[@]}" 2>/dev/null || true
  for _ in $(seq 20); do
    left=()
    for p in "${pids[@]}"; do running "$p" && left+=("$p"); done
    [ ${#left[@]} -eq 0 ] && return 0
    sleep 0.05
  done
  kill -KILL "${left[@]}" 2>/dev/null || true
}

# Ends everything this script started, the server first (it ends its device programs itself),
# says how the server ended and exits with its code.
server_code=""
finish() {
  trap - EXIT
  trap "" INT TERM # a second Ctrl+C does not cut the clean stop short
  if [ -n "$server" ] && [ -z "$server_code" ]; then
    kill -TERM "$server" 2>/dev/null || true
    for _ in $(seq 300); do
      running "$server" || break
      sleep 0.1
    done
    kill -KILL "$server" 2>/dev/null || true
    server_code=0
    wait "$server" 2>/dev/null || server_code=$?
  fi
  for pid in "${started[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ -z "$server" ]; then
    exit 1 # ended before the server started
  fi
  if [ "$server_code" -gt 128 ]; then
    end_left_programs
  fi
  echo "Server $server_name ended with exit code $server_code."
  exit "$server_code"
}
trap finish EXIT INT TERM

# Starts a simulator and waits up to 5 s for its "READY" line. One that cannot listen (its port
# taken) ends the demo before the server starts: its device would talk to whatever holds the port.
start_simulator() {
  local what=$1 ready=$demo/.$2.ready pid
  shift 2
  rm -f "$ready"
  "$@" >"$ready" &
  pid=$!
  started+=("$pid")
  for _ in $(seq 100); do
    if grep -q '^READY' "$ready" 2>/dev/null; then
      rm -f "$ready"
      return 0
    fi
    running "$pid" || break
    sleep 0.05
  done
  echo "The $what could not listen (see above); the demo does not start." >&2
  return 1
}
start_simulator "MC protocol simulator" mc "$build/tools/MxPlcSimulator" --port "$mc_port" || exit 1
start_simulator "FINS simulator" fins "$build/tools/FinsPlcSimulator" --udp-port "$fins_port" --tcp-port "$fins_port" ||
  exit 1
echo "MC protocol simulator (MX01) listens on 127.0.0.1:$mc_port (TCP)."
echo "FINS simulator (OMRON01) listens on 127.0.0.1:$fins_port (UDP and TCP)."

# As the server decides: headless without a display or with "ShowMainForm" 0.
show=$(sed -n 's/^[[:space:]]*ShowMainForm[[:space:]]*=[[:space:]]*\([0-9-]*\).*/\1/Ip' "$config/OstrelServer.ini" 2>/dev/null | head -n 1)
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  how="headless (no display)"
elif [ "${show:-1}" = 0 ]; then
  how="headless (ShowMainForm=0)"
else
  how="with its window"
fi

"$demo/bin/OstrelServer" &
server=$!
echo "Server $server_name runs $how: program $demo/bin/OstrelServer, configuration $config. Ctrl+C ends it."

# Another viewer of this user may show the log already; this one then ends at once.
if [ "${OSTREL_NO_VIEWER:-0}" != 1 ]; then
  "$build/tools/DebugCenterViewer" &
  started+=($!)
fi

code=0
wait "$server" || code=$?
server_code=$code
finish
