#!/usr/bin/env bash
# A person at a real terminal program: picocom on the unit's pseudo-terminal,
# inside tmux. Typing "versiox", Backspace, "n" and Enter runs the version
# command, so Backspace (which picocom sends as DEL) edits the shell's line.
# Skips (exit 77) when tmux or picocom is not installed.
set -u
twp=${1:?usage: terminal_session.sh TWP}
for tool in tmux picocom; do
    command -v "$tool" >/dev/null || { echo "skipped: no $tool"; exit 77; }
done
dir=$(mktemp -d)
session="twp-term-$$"
cleanup() {
    tmux kill-session -t "$session" 2>/dev/null
    [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
"$twp" --usb "pty:$dir/port" --data "$dir/data" </dev/null 2>"$dir/err" &
pid=$!
for _ in $(seq 100); do [ -e "$dir/port" ] && break; sleep 0.1; done
[ -e "$dir/port" ] || { echo "no port: $(cat "$dir/err")"; exit 1; }
tmux new-session -d -s "$session" -x 100 -y 30 "picocom -q $dir/port"
sleep 1
tmux send-keys -t "$session" Enter
sleep 0.5
tmux send-keys -t "$session" versiox
tmux send-keys -t "$session" BSpace
tmux send-keys -t "$session" n Enter
for _ in $(seq 50); do
    screen=$(tmux capture-pane -t "$session" -p)
    if grep -q 'major="2";minor="8";bugfix="2"' <<<"$screen"; then
        echo "ok: Backspace edited the line and version ran"
        exit 0
    fi
    sleep 0.1
done
echo "the version command did not run; the screen:"
echo "$screen"
exit 1
