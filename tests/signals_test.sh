#!/usr/bin/env bash
# Stop signals at random moments of commands that write a 4096 x 4096
# image (convert, which shows no progress, and gray): SIGINT and SIGTERM
# once, twice, while the process is frozen, and SIGKILL followed by another
# run. After each run: the exit code is 128 + the signal (or 0 only when the
# signal came after the work was done, with the whole new file in place), no
# temporary file is left, and the file that stood at the output path is
# untouched.
# Usage: signals_test.sh RVPREP WORKDIR [RUNS] [SEED]
set -uo pipefail

rvprep=$1
work=$2
runs=${3:-8}
seed=${4:-$(( ($$ * 7919 + $(date +%s)) % 32768 ))}
RANDOM=$seed

fail_label="signals, seed $seed; rerun with: $0 $rvprep $work $runs $seed"
# shellcheck source=shell_helpers.sh
source "$(dirname "$0")/shell_helpers.sh"

mkdir -p "$work"
dir=$(mktemp -d "$work/signals-XXXXXX")
trap 'rm -rf "$dir"' EXIT
out="$dir/out"
mkdir "$out"
target="$out/out.png"
errfile="$dir/stderr"

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
sleep_ms() { sleep "$(printf '%d.%03d' $(( $1 / 1000 )) $(( $1 % 1000 )))"; }

# Starts rvprep in the background with SIGINT at its default (a shell
# ignores it in background jobs); $pid is its process.
start() {
    perl -e '$SIG{INT} = "DEFAULT"; exec @ARGV or die' "$rvprep" "$@" >/dev/null 2>"$errfile" &
    pid=$!
}

# Waits until the process has its temporary beside the output; false when
# it ended first.
wait_for_temporary() {
    while kill -0 "$pid" 2>/dev/null; do
        compgen -G "$target.tmp*" >/dev/null && return 0
        sleep 0.002
    done
    return 1
}

put_old_file() { cp "$dir/old.png" "$target"; }

# Checks a run that ended with $rc after signal $1 (INT or TERM; "INT|TERM"
# when either may be the one reported); $2 is the whole new file a run
# left alone writes; $3 says whether 0 is possible (the signal may have come
# after the end).
check() {
    local sigs=$1 ref=$2 may_finish=$3 what=$4
    local extra
    extra=$(cd "$out" && ls -A | grep -vx 'out.png')
    [ -z "$extra" ] || fail "$what: left in the output folder: $extra"
    local codes=" "
    for s in ${sigs//|/ }; do codes+="$(( 128 + $(kill -l "$s") )) "; done
    if [[ "$codes" == *" $rc "* ]]; then
        cmp -s "$target" "$dir/old.png" || fail "$what: exit $rc but the old file at the output path changed"
        stopped=$((stopped + 1))
    elif [ "$rc" -eq 0 ] && [ "$may_finish" = yes ]; then
        cmp -s "$target" "$ref" || fail "$what: exit 0 but the output is not the whole new file"
        finished=$((finished + 1))
        put_old_file
    else
        fail "$what: exit $rc, expected one of:$codes$([ "$may_finish" = yes ] && echo "or 0")
stderr: $(cat "$errfile")"
    fi
}

# signal_once I SIG FROM RANGE: runs command I and sends SIG a random delay
# below RANGE ms into the run, or into the write (FROM "write": counted from
# the temporary's appearing); a run that ended before its signal is checked
# too, then tried again with half the range, six times at most. $rc is the
# last run's exit code. (A signal before the command took charge of it ends
# the process by the default action: the same exit code, nothing written.)
signal_once() {
    local i=$1 sig=$2 from=$3 range=$4 delay try
    for try in 1 2 3 4 5 6; do
        delay=$((RANDOM % range))
        # shellcheck disable=SC2086
        start ${commands[$i]}
        if [ "$from" = write ]; then wait_for_temporary || fail "no temporary seen"; fi
        sleep_ms "$delay"
        kill -s "$sig" "$pid" 2>/dev/null
        wait "$pid"
        rc=$?
        check "$sig" "$dir/ref$i.png" yes "${commands[$i]%% *}, SIG$sig $delay ms into the $from"
        [ "$rc" -ne 0 ] && return
        range=$((range / 2 + 1))
    done
}

# The input, the old file, and each command's whole output alone.
"$rvprep" demo "$dir/in" --size 4096 --lines 4096 >/dev/null 2>"$errfile" || fail "making the input: $(cat "$errfile")"
src="$dir/in/map.tif"
cp "$dir/in/zoom-map.png" "$dir/old.png"
commands=("convert $src $target" "gray $src $target")
declare -a total_ms write_ms
for i in 0 1; do
    rm -f "$target"
    t0=$(now_ms)
    # shellcheck disable=SC2086
    start ${commands[$i]}
    wait_for_temporary || fail "no temporary seen while running: ${commands[$i]}"
    t1=$(now_ms)
    wait "$pid" || fail "${commands[$i]} failed: $(cat "$errfile")"
    t2=$(now_ms)
    total_ms[$i]=$(( t2 - t0 ))
    write_ms[$i]=$(( t2 - t1 ))
    mv "$target" "$dir/ref$i.png"
    echo "${commands[$i]%% *}: ${total_ms[$i]} ms, of which writing ${write_ms[$i]} ms"
done
put_old_file
stopped=0
finished=0

# 1. One signal at a random moment of the whole run. A run that ended
# before its signal (the machine got faster than when it was timed) is
# checked too, then tried again with half the range of delays.
for ((r = 0; r < runs; r++)); do
    i=$((r % 2))
    sig=$([ $(((r / 2) % 2)) -eq 0 ] && echo INT || echo TERM)
    signal_once "$i" "$sig" run "${total_ms[$i]}"
    [ "$rc" -ne 0 ] || fail "${commands[$i]%% *}: six runs in a row ended before their SIG$sig"
done

# 2. One signal while the file is being written: a stop. (A run that ended
# before its signal, on a machine much faster than when it was timed, is
# tried again with smaller delays.)
for r in 0 1 2 3; do
    i=$((r % 2))
    sig=$([ "$r" -lt 2 ] && echo INT || echo TERM)
    signal_once "$i" "$sig" write $((write_ms[i] / 4 + 1))
    [ "$rc" -ne 0 ] || fail "${commands[$i]%% *}: SIG$sig during the write never stopped it"
    grep -q "stopped by the user" "$errfile" || fail "no stop status after SIG$sig: $(cat "$errfile")"
done

# 3. A second signal soon after the first.
for r in 0 1; do
    i=$r
    # shellcheck disable=SC2086
    start ${commands[$i]}
    sleep_ms $((RANDOM % total_ms[i]))
    kill -s INT "$pid" 2>/dev/null
    sleep_ms $((RANDOM % 30))
    kill -s "$([ "$r" -eq 0 ] && echo INT || echo TERM)" "$pid" 2>/dev/null
    wait "$pid"
    rc=$?
    check "INT|TERM" "$dir/ref$i.png" yes "${commands[$i]%% *}, two signals"
done

# 4. Two signals that arrive together while the temporary exists (the
# process frozen meanwhile): the handler itself removes the temporary and
# ends the process at once, without the command's own status line.
for i in 0 1; do
    # shellcheck disable=SC2086
    start ${commands[$i]}
    wait_for_temporary || fail "no temporary seen"
    kill -s STOP "$pid"
    compgen -G "$target.tmp*" >/dev/null || fail "the temporary went before the process was frozen"
    kill -s INT "$pid"
    kill -s TERM "$pid"
    kill -s CONT "$pid"
    wait "$pid"
    rc=$?
    check "INT|TERM" "$dir/ref$i.png" no "${commands[$i]%% *}, two signals at once"
    if grep -q "stopped by the user" "$errfile"; then fail "the second signal did not end the process at once: $(cat "$errfile")"; fi
done

# 5. SIGKILL leaves its temporary; the next run removes it.
# shellcheck disable=SC2086
start ${commands[0]}
wait_for_temporary || fail "no temporary seen"
kill -s KILL "$pid"
{ wait "$pid"; } 2>/dev/null
cmp -s "$target" "$dir/old.png" || fail "SIGKILL: the old file changed"
left=$(compgen -G "$target.tmp*") || fail "SIGKILL left no temporary (nothing to clean up)"
# shellcheck disable=SC2086
"$rvprep" ${commands[1]} >/dev/null 2>"$errfile" || fail "the run after SIGKILL failed: $(cat "$errfile")"
[ -e "$left" ] && fail "the next run left the stale temporary $left"
cmp -s "$target" "$dir/ref1.png" || fail "the run after SIGKILL did not write the whole file"

echo "signals: $stopped stops, $finished runs done before the signal, seed $seed"
