#!/usr/bin/env bash
# Builds the Linux preset and runs the upload benchmark: 1,000 goods records through VNKM.so to
# emulated scales over loopback TCP and over paced ptys. Extra arguments go to the benchmark
# (--count N, --baud B, --only tcp16|pty15|pty16|ptymassak|digi|tiger1|tiger2|bizerba|tcpacom|ptyacom|shtrih2|udpshtrih2|dibal|aclas|ishida|cl5000j|tcpcl5000j|cl5000|tcpcl5000|vpm|tcpvpm).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset linux >/dev/null
cmake --build --preset linux --target vnkm_upload_bench -j "$(nproc 2>/dev/null || echo 4)" >/dev/null
exec build/linux/bench/vnkm_upload_bench "$@"
