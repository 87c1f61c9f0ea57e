#!/usr/bin/env bash
# The main job: an emulated CAS-LP v.1.5 scale on a pseudo-terminal, and a host program that loads
# goods and a message into it through the automation object of VNKM.so, as a shop's back-office
# program would, then reads them back. Prints what the host saw, what the scale now holds, and
# where the driver's log is. Builds what is missing first (the linux preset).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="$root/build/linux"
work="$build/main-job"
port=140

if ! command -v cmake >/dev/null || ! command -v ninja >/dev/null || ! command -v g++ >/dev/null ||
   [ ! -d /usr/src/googletest ]; then
  scripts/install-deps.sh
fi

mkdir -p "$work"
echo "Building (linux preset; output in $work/build.log)..."
if ! { [ -f "$build/build.ninja" ] || cmake --preset linux; } >"$work/build.log" 2>&1 ||
   ! cmake --build "$build" --target vnkm_module vnkm_emulator vnkm_demo_host >>"$work/build.log" 2>&1; then
  tail -n 30 "$work/build.log"
  echo "main-job: the build failed, see $work/build.log" >&2
  exit 1
fi
module="$build/src/com/VNKM.so"
[ -f "$module" ] || module=$(find "$build" -name VNKM.so -print -quit)

rm -rf "$work/ports" "$work/log" "$work/stop" "$work"/emulator.* "$work"/scale.txt
mkdir -p "$work/ports" "$work/log"

# The emulator runs until its input closes: a pipe that this script holds.
mkfifo "$work/stop"
"$build/tests/emulators/vnkm_emulator" --model caslp15 --pty "$work/ports/com$port" \
  --transcript "$work/emulator.transcript" --dump "$work/scale.txt" --weight 1234:74900:92427 \
  <"$work/stop" >"$work/emulator.out" 2>&1 &
emulator=$!
exec 9>"$work/stop"
stop_emulator() {
  exec 9>&-
  wait "$emulator" 2>/dev/null || true
}
trap 'stop_emulator' EXIT
for _ in $(seq 500); do
  grep -q '^READY' "$work/emulator.out" 2>/dev/null && break
  kill -0 "$emulator" 2>/dev/null || break
  sleep 0.01
done
if ! grep -q '^READY' "$work/emulator.out"; then
  cat "$work/emulator.out" >&2
  echo "main-job: the emulator did not start" >&2
  exit 1
fi
echo "Scale: emulated CAS-LP v.1.5 on COM$port ($(sed -n 's/^READY //p' "$work/emulator.out"))"
echo

rc=0
OvekSerialPorts="$work/ports" OvekLogPath="$work/log" "$build/tests/vnkm_demo_host" "$module" "$((1000 + port))" || rc=$?

stop_emulator
trap - EXIT
echo
echo "The scale now holds:"
sed 's/^/  /' "$work/scale.txt"
echo
echo "Driver log:       $work/log/VNKM.log"
echo "Line transcript:  $work/emulator.transcript"
[ $rc -eq 0 ] && echo "Main job: done." || echo "Main job: FAILED (host exit code $rc)."
exit $rc
