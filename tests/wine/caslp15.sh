#!/usr/bin/env bash
# A CAS-LP v.1.5 scale end to end under Wine, in a fresh prefix: the emulator program (.exe) on
# COMn through the native broker, the C++ host loading goods and a message through VNKM.dll, then
# a VBScript host reading them back, copying one, writing a message, reading weight and status;
# a second scale with faults for the errors as scripts see them.
#   caslp15.sh <VNKM.dll> <vnkm_emulator.exe> <vnkm_demo_host.exe> <pty broker> <work folder>
set -uo pipefail
dll=$1 emulator=$2 demo=$3 broker=$4 work=$5
here=$(cd "$(dirname "$0")" && pwd)
port=141

rm -rf "$work"
mkdir -p "$work/log"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win32
fail=0
check() { if ! eval "$1"; then echo "FAILED: $2"; fail=1; fi; }
win() { echo "Z:$1" | tr / '\\'; }
scale_pid=
stop_scale() {
  if [ -n "$scale_pid" ]; then
    exec 9>&-
    wait "$scale_pid" 2>/dev/null
    scale_pid=
  fi
}
cleanup() {
  stop_scale
  [ -n "${broker_pid:-}" ] && kill "$broker_pid" 2>/dev/null
  wineserver -k 2>/dev/null
}
trap cleanup EXIT

wineboot -i >/dev/null 2>&1
cp "$dll" "$work/VNKM.dll"
wine regsvr32 /s "$(win "$work/VNKM.dll")" >/dev/null 2>&1
check '[ $? -eq 0 ]' "regsvr32"

"$broker" --dosdevices "$WINEPREFIX/dosdevices" --port-file "$work/broker-port" </dev/null >/dev/null 2>&1 &
broker_pid=$!
for _ in $(seq 300); do [ -s "$work/broker-port" ] && break; sleep 0.01; done
export VNKM_SERIAL_BROKER="127.0.0.1:$(cat "$work/broker-port")"

# One emulated scale until its input closes; "$@" are its fault lines.
start_scale() {
  local name=$1 args=()
  shift
  for f in "$@"; do args+=(--fault "$f"); done
  rm -f "$work/stop"
  mkfifo "$work/stop"
  wine "$emulator" --model caslp15 --serial "$port" --weight 1234:74900:92427 \
    --dump "$(win "$work/$name.scale.txt")" --transcript "$(win "$work/$name.transcript")" "${args[@]}" \
    <"$work/stop" >"$work/$name.emulator.out" 2>&1 &
  scale_pid=$!
  exec 9>"$work/stop"
  for _ in $(seq 1500); do
    grep -q '^READY' "$work/$name.emulator.out" 2>/dev/null && return 0
    kill -0 "$scale_pid" 2>/dev/null || break
    sleep 0.02
  done
  echo "FAILED: the emulator did not start: $(cat "$work/$name.emulator.out")"
  fail=1
  return 1
}

iconv -f UTF-8 -t UTF-16 "$here/caslp15.txt" >"$work/texts.txt"
cp "$here/caslp15.vbs" "$work/caslp15.vbs"
vbs() {
  OvekLogPath="$(win "$work/log")" wine cscript //nologo "$(win "$work/caslp15.vbs")" "$(win "$work/texts.txt")" \
    "$((1000 + port))" "$1" >"$work/$1.out" 2>&1
  local rc=$? phase=$1
  tr -d '\r' <"$work/$phase.out"
  check '[ $rc -eq 0 ] && grep -q "^caslp15.vbs: done, 0 failed" "$work/$phase.out"' "VBScript host, $phase (exit code $rc)"
}

if start_scale goods; then
  OvekLogPath="$(win "$work/log")" wine "$demo" "$(win "$work/VNKM.dll")" "$((1000 + port))" >"$work/demo.out" 2>&1
  check '[ $? -eq 0 ]' "C++ host: $(tr -d '\r' <"$work/demo.out")"
  vbs goods
  stop_scale
  # The scale's memory as it holds it now (UTF-8, beyond Wine's console).
  held=$(cat "$work/goods.scale.txt")
  check 'grep -q "PLU memory: 4 record(s)" <<<"$held"' "four records held:
$held"
  check 'grep -qF "\"Сыр российский\" / \"весовой\"" <<<"$held"' "PLU 77, a copy of PLU 2"
  check 'grep -qE "^ +PLU +77 +item 2000002 +price 749.00 +tare 5 g +shelf life 30 +group 2 +message 1$" <<<"$held"' \
    "PLU 77's numbers"
  check 'grep -qF "1: \"Хранить при температуре\"" <<<"$held" && grep -qF "2: \"VBScript\"" <<<"$held"' \
    "message 5 held"
  # The refused PLU never reached the line: every PLU the driver sent is one of those written or read.
  check '! grep -q "70000\|PLU +4464 " <<<"$held"' "PLU 70000 refused"
fi

if start_scale failures "handshake silence" "write.echo wrong" "weight.weight hangup"; then
  vbs failures
  stop_scale
fi
exit $fail
