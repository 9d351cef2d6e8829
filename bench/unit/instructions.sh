#!/usr/bin/env bash
# bench/unit/instructions.sh [BUILD_DIR]: host instructions per unit second of the
# whole unit in fast mode, counted by callgrind (the same count on every run of
# the same binary, whatever else the machine does). Each session runs twice,
# for 100 s and for 400 s of unit time with the drive simulator lapping, and the
# figure is the difference of the two counts over the 300 s between them: past
# the first lap, free of start-up.
#   factory: the factory configuration, logging from 0.5 s
#   39ch:    every channel at 200 Hz (bench/gpssim/all_channels.scenario)
#   idle:    the factory configuration, nothing attached, not logging
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
twp=$build/app/twp
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '0.5 usb {"log":1}\n' >"$work/factory.scenario"

# count NAME SECONDS OPTIONS...: prints the run's instruction count
count() {
    local name=$1 seconds=$2 dir=$work/$1-$2
    shift 2
    mkdir -p "$dir"
    valgrind --tool=callgrind --callgrind-out-file="$dir/cg.out" \
        "$twp" --data "$dir/data" --clock fast --for "$seconds" "$@" \
        </dev/null >/dev/null 2>"$dir/valgrind.txt"
    sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$dir/cg.out"
}

# figure NAME OPTIONS...: prints "NAME  M instructions per unit second"
figure() {
    local name=$1
    shift
    local short long
    short=$(count "$name" 100 "$@")
    long=$(count "$name" 400 "$@")
    awk -v n="$name" -v a="$short" -v b="$long" \
        'BEGIN { printf "%-8s %6.3f M host instructions per unit second\n", n, (b - a) / 300 / 1e6 }'
}

figure factory --gps sim:laps=0 --scenario "$work/factory.scenario"
figure 39ch --gps sim:laps=0 --scenario "$here/../gpssim/all_channels.scenario"
figure idle
