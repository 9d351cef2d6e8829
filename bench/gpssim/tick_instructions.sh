#!/usr/bin/env bash
# bench/gpssim/tick_instructions.sh [BUILD_DIR]: host instructions for one full
# 39-channel record sampled and written. Runs the whole unit (BUILD_DIR/app/twp,
# default build) under callgrind with every channel at 200 Hz and logging from
# 0 s (all_channels.scenario), counting only the instructions inside the logger
# task's tick (sampling, background sampling of the accelerometer and analog
# inputs, the record handed over) and the log writer's handling of a record (the
# line's text and its write to the card); what the kernel runs at the
# accelerometer's preemption points inside the tick counts too. Two runs of
# different length, both past the first lap (from then on the predicted time is
# worked out against the fast lap); the difference of their counts over the
# difference of their records written is the figure per record, free of start-up
# and the file's header.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
twp=$build/app/twp
scenario=$here/all_channels.scenario
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# count SECONDS: prints "instructions records tick_instructions writer_instructions"
count() {
    local seconds=$1 dir=$work/run$1
    mkdir -p "$dir"
    valgrind --tool=callgrind --callgrind-out-file="$dir/cg.out" \
        --toggle-collect='logger_task_tick()' \
        --toggle-collect='fileWriter_processMessage(*' \
        "$twp" --data "$dir/data" --clock fast --for "$seconds" --gps sim:laps=0 \
        --scenario "$scenario" </dev/null >/dev/null 2>"$dir/valgrind.txt"
    local total records tick writer
    total=$(sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$dir/cg.out")
    records=$(($(wc -l <"$dir/data/sdcard/tw_0.log") - 1))
    callgrind_annotate --inclusive=yes "$dir/cg.out" >"$dir/annotate.txt" 2>/dev/null
    tick=$(grep 'logger_task_tick()' "$dir/annotate.txt" | head -1 | awk '{gsub(",","",$1); print $1}')
    writer=$(grep 'fileWriter_processMessage(' "$dir/annotate.txt" | head -1 |
        awk '{gsub(",","",$1); print $1}')
    echo "$total $records ${tick:-0} ${writer:-0}"
}

read -r i1 r1 t1 w1 < <(count 100)
read -r i2 r2 t2 w2 < <(count 160)
records=$((r2 - r1))
echo "records: $records (runs of 100 s and 160 s of unit time)"
echo "instructions per record, sampled and written: $(((i2 - i1) / records))"
echo "  logger tick (sampling, background sampling, hand-over): $(((t2 - t1) / records))"
echo "  log writer (line text and its write to the card): $(((w2 - w1) / records))"
