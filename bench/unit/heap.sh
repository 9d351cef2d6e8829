#!/usr/bin/env bash
# bench/unit/heap.sh [BUILD_DIR]: the kernel heap of the whole unit in fast
# mode, from twp --heap-report: the free bytes and the largest free block at
# the last moment of the run (before the unit powers down), the fewest free
# bytes of the run, the heap's failed requests and the interpreter's refused
# allocations. BUILD_DIR defaults to build-target-sizes (the target's 46,336
# bytes; scripts/build build-target-sizes -DTWP_TARGET_SIZES=ON); the figures
# are the same on every run of the same binary.
#   idle:     the factory configuration and script, nothing attached, not logging
#   factory:  the same with the drive simulator lapping, logging from 0.5 s
#   boost:    README's boost gauge uploaded at 1 s, logging, 600 s
#   20 fns:   twenty small functions and an onTick that calls them all
#             (tests/lua/script_memory_test.cpp), uploaded at 1 s, logging
#   39ch:     every channel at 200 Hz (bench/gpssim/all_channels.scenario)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build-target-sizes}
twp=$build/app/twp
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# upload FILE TIME: the scenario lines of FILE's upload in 256-character pages
upload() {
    python3 - "$1" "$2" <<'EOF'
import json, sys
text = open(sys.argv[1]).read()
pages = max(1, (len(text) + 255) // 256)
for n in range(pages):
    page = {"data": text[n * 256:(n + 1) * 256], "page": n, "mode": 2 if n + 1 == pages else 1}
    print("%s usb %s" % (sys.argv[2], json.dumps({"setScriptCfg": page}, separators=(",", ":"))))
EOF
}

cat >"$work/boost.lua" <<'EOF'
setTickRate(10)
boost = addChannel("Boost", 10, 1, 0, 30, "psi")
function onTick()
  local psi = getAnalog(0) * 6
  setChannel(boost, psi)
  setAnalogOut(0, psi / 6)
  txCAN(0, 0x123, 0, {psi}, 10)
  writeSer(2, "boost " .. psi)
end
EOF
{
    echo 'total = addChannel("Total", 10, 1, 0, 1000, "")'
    for n in $(seq 1 20); do
        echo "function f$n(x) local a = x * $n + 1 if a > 10 then return a - 3 else return a + 7 end end"
    done
    printf '%s\n' 'function onTick()' '  local s = 0' \
        '  for n = 1, 20 do s = s + _G[string.format("f%d", n)](1) end' \
        '  setChannel(total, s)' 'end'
} >"$work/functions.lua"

printf '0.5 usb {"log":1}\n' >"$work/factory.scenario"
{ printf '0.5 usb {"log":1}\n'; upload "$work/boost.lua" 1; } >"$work/boost.scenario"
{ printf '0.5 usb {"log":1}\n'; upload "$work/functions.lua" 1; } >"$work/functions.scenario"

# run NAME SECONDS OPTIONS...: one row of the table
run() {
    local name=$1 seconds=$2 dir=$work/$1
    shift 2
    mkdir -p "$dir"
    "$twp" --data "$dir/data" --clock fast --for "$seconds" --heap-report "$@" \
        </dev/null >/dev/null 2>"$dir/err.txt"
    sed -n 's/^twp: heap \([0-9]*\), free \([0-9]*\), lowest free \([0-9]*\), largest free block \([0-9]*\), failed requests \([0-9]*\), interpreter allocations refused \([0-9]*\)$/\1 \2 \3 \4 \5 \6/p' \
        "$dir/err.txt" | {
        read -r heap free lowest largest failed refused
        printf '| %-8s | %6s | %6s | %6s | %6s | %4s | %4s |\n' "$name" "$heap" "$free" "$lowest" \
            "$largest" "$failed" "$refused"
    }
}

echo "| session  |   heap |   free | lowest | largest | failed | refused |"
echo "|---|---|---|---|---|---|---|"
run idle 60
run factory 600 --gps sim --scenario "$work/factory.scenario"
run boost 600 --gps sim --analog 0=4 --scenario "$work/boost.scenario"
run "20 fns" 600 --gps sim --scenario "$work/functions.scenario"
run 39ch 600 --gps sim --scenario "$here/../gpssim/all_channels.scenario"
