#!/usr/bin/env bash
# tests/emulated/run_kernel_check.sh OUT_DIR: builds the kernel's core with its
# Cortex-M3 port and the emulated board's start-up around
# kernel_on_cortex_m3.cpp, twice (the kernel's checks; a task overrunning its
# stack), and runs each under QEMU's lm3s6965evb with the instruction clock.
# Exit status 77 (skipped) without the cross compiler or QEMU.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:-$root/build/emulated}
for tool in arm-none-eabi-g++ qemu-system-arm; do
    if ! command -v "$tool" >/dev/null; then
        echo "skipped: $tool is not installed (scripts/setup installs it)"
        exit 77
    fi
done
mkdir -p "$out"
flags=(-mcpu=cortex-m3 -mthumb -Os -std=c++20 -fno-exceptions -fno-rtti
       -ffunction-sections -fdata-sections -Wall -Wextra -Werror
       -I"$root/kernel/include" -I"$root/kernel/core" -I"$root/kernel/port/cortex-m3"
       -I"$root/kernel/port/cortex-m3/include" -I"$root/board/emulated")
sources=("$root"/kernel/core/{tasks,queues,critical,heap_arena,heap_realloc}.cpp
         "$root/kernel/port/cortex-m3/port.cpp" "$root/board/emulated/startup.cpp"
         "$root/board/emulated/semihost.cpp"
         "$here/kernel_on_cortex_m3.cpp")
link=(--specs=nano.specs -nostartfiles -nostdlib -T "$root/board/emulated/lm3s6965.ld"
      -Wl,--gc-sections -lc_nano -lgcc)

# run NAME: the board's console output in OUT_DIR/NAME.out, its exit status returned
run() {
    timeout 120 qemu-system-arm -M lm3s6965evb -nographic -monitor none -serial stdio \
        -semihosting -icount shift=auto -kernel "$out/$1.elf" >"$out/$1.out" 2>&1
}

arm-none-eabi-g++ "${flags[@]}" "${sources[@]}" "${link[@]}" -o "$out/kernel_check.elf"
arm-none-eabi-g++ "${flags[@]}" -DCHECK_STACK_OVERFLOW "${sources[@]}" "${link[@]}" \
    -o "$out/stack_overflow.elf"

status=0
run kernel_check || status=$?
tr -d '\r' <"$out/kernel_check.out"
if [ "$status" -ne 0 ] || grep -q '^FAIL' "$out/kernel_check.out" ||
    [ "$(grep -c '^ok ' "$out/kernel_check.out")" -ne 6 ]; then
    echo "kernel checks on the emulated board failed (exit status $status)"
    exit 1
fi
status=0
run stack_overflow || status=$?
tr -d '\r' <"$out/stack_overflow.out"
if [ "$status" -ne 0 ] || ! grep -q '^stack overflow: overrun' "$out/stack_overflow.out"; then
    echo "the stack overrun was not caught (exit status $status)"
    exit 1
fi
echo "kernel checks passed on the emulated board"
