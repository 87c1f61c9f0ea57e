#!/usr/bin/env bash
# The server as Windows hosts meet it, in a fresh Wine prefix: regsvr32, the registry entries,
# a VBScript host through cscript, the log it leaves, then regsvr32 /u and the entries gone. The
# host takes its Decimals from a test server registered beside the driver (VNKMTest.Values).
#   hosts.sh <VNKM.dll> <pty broker> <work folder> <VNKMTestValues.dll>
set -uo pipefail
dll=$1 broker=$2 work=$3 values=$4
here=$(cd "$(dirname "$0")" && pwd)
clsid='{0FEC82F9-BCA5-40CB-A7D5-7970CD2DEEE1}'
libid='{F3A8E5D4-642D-4E4A-973E-B1E32CEF44DA}'
port=117

rm -rf "$work"
mkdir -p "$work/log"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win32
fail=0
check() { if ! eval "$1"; then echo "FAILED: $2"; fail=1; fi; }
cleanup() {
  [ -n "${broker_pid:-}" ] && kill "$broker_pid" 2>/dev/null
  wineserver -k 2>/dev/null
}
trap cleanup EXIT

wineboot -i >/dev/null 2>&1
cp "$dll" "$work/VNKM.dll"
winpath="Z:$(echo "$work/VNKM.dll" | tr / '\\')"

# Exported keys as text, one per line, values included.
keys() {
  rm -f "$work/export.reg"
  wine regedit /E "$(echo "Z:$work/export.reg" | tr / '\\')" "$1" >/dev/null 2>&1
  [ -f "$work/export.reg" ] && iconv -f UTF-16 -t UTF-8 "$work/export.reg" | tr -d '\r' | grep -v '^Windows Registry\|^$\|^REGEDIT'
}

wine regsvr32 /s "$winpath" >/dev/null 2>&1
check '[ $? -eq 0 ]' "regsvr32"
expected_clsid=$(cat <<REG
[HKEY_CLASSES_ROOT\\CLSID\\$clsid]
@="VNKM 8.0 scale driver"
[HKEY_CLASSES_ROOT\\CLSID\\$clsid\\InprocServer32]
@="$(echo "$winpath" | sed 's/\\/\\\\/g')"
"ThreadingModel"="Apartment"
[HKEY_CLASSES_ROOT\\CLSID\\$clsid\\ProgID]
@="VNKM.VNKM80"
[HKEY_CLASSES_ROOT\\CLSID\\$clsid\\TypeLib]
@="$libid"
[HKEY_CLASSES_ROOT\\CLSID\\$clsid\\Version]
@="8.0"
REG
)
actual=$(keys "HKEY_CLASSES_ROOT\\CLSID\\$clsid")
check '[ "$actual" = "$expected_clsid" ]' "class keys:
$actual"
actual=$(keys "HKEY_CLASSES_ROOT\\VNKM.VNKM80")
check '[ "$actual" = "$(printf "[HKEY_CLASSES_ROOT\\\\VNKM.VNKM80]\n@=\"VNKM 8.0 scale driver\"\n[HKEY_CLASSES_ROOT\\\\VNKM.VNKM80\\\\Clsid]\n@=\"%s\"" "$clsid")" ]' "ProgID keys:
$actual"
check 'keys "HKEY_CLASSES_ROOT\\TypeLib\\$libid" | grep -q "^\[HKEY_CLASSES_ROOT\\\\TypeLib\\\\$libid\\\\8.0\]"' "type library registered"

# The far end of a serial port that exists.
"$broker" --dosdevices "$WINEPREFIX/dosdevices" --port-file "$work/broker-port" </dev/null >/dev/null 2>&1 &
broker_pid=$!
for _ in $(seq 300); do [ -s "$work/broker-port" ] && break; sleep 0.01; done
exec 7<>"/dev/tcp/127.0.0.1/$(cat "$work/broker-port")"
echo "OPEN $port" >&7
read -r reply <&7
check '[[ "$reply" == OK* ]]' "serial port: $reply"

cp "$values" "$work/VNKMTestValues.dll"
values_winpath="Z:$(echo "$work/VNKMTestValues.dll" | tr / '\\')"
wine regsvr32 /s "$values_winpath" >/dev/null 2>&1
check '[ $? -eq 0 ]' "regsvr32 of the test values server"

iconv -f UTF-8 -t UTF-16 "$here/texts.txt" >"$work/texts.txt"
cp "$here/host.vbs" "$work/host.vbs"
OvekLogPath="$(echo "Z:$work/log" | tr / '\\')" wine cscript //nologo "$(echo "Z:$work/host.vbs" | tr / '\\')" \
  "$(echo "Z:$work/texts.txt" | tr / '\\')" "$((1000 + port))" >"$work/cscript.out" 2>&1
rc=$?
tr -d '\r' <"$work/cscript.out"
check '[ $rc -eq 0 ] && grep -q "^host.vbs: done, 0 failed" "$work/cscript.out"' "VBScript host (exit code $rc)"

# The log, byte for byte: delta-column lines are 24 blanks, ten digits, a blank and the text.
log=$(iconv -f CP1251 -t UTF-8 "$work/log/VNKM.log" 2>/dev/null | tr -d '\r')
for line in "Initialize" "Model = 3" "PortNumber = 1001" "DeviceNumber = 7" "DeviceEnabled = 0" \
            "ScaleAddress = 192.168.1.10:5001" "Day = 15" "ClearScale = -1" "SpecialOfferName = Скидка" \
            "ReadWeight:" "InitTransmission: " "GetDeviceMetrics" "BeginReport" "SetEventSink..." \
            "DeviceEnabled = -1" "Destroy"; do
  check 'grep -qxF "$line" <<<"$(sed -nE "s/^ {24}[0-9]{10} //p" <<<"$log")"' "log line [$line]"
done
check 'grep -A1 -E "^ {24}[0-9]{10} Destroy$" <<<"$log" | grep -qE "^ {24}[0-9]{10} DeviceEnabled = 0$"' \
  "release of a switched-on object switches it off"

wine regsvr32 /u /s "$winpath" >/dev/null 2>&1
check '[ $? -eq 0 ]' "regsvr32 /u"
check '[ -z "$(keys "HKEY_CLASSES_ROOT\\CLSID\\$clsid")" ]' "class keys gone"
check '[ -z "$(keys "HKEY_CLASSES_ROOT\\VNKM.VNKM80")" ]' "ProgID keys gone"
check '[ -z "$(keys "HKEY_CLASSES_ROOT\\TypeLib\\$libid")" ]' "type library gone"
wine regsvr32 /u /s "$values_winpath" >/dev/null 2>&1
check '[ $? -eq 0 ] && [ -z "$(keys "HKEY_CLASSES_ROOT\\VNKMTest.Values")" ]' "test values server unregistered"
exit $fail
