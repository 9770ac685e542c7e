#!/bin/bash
# scripts/run-benches: a failing bench fails the run, the others still run,
# arguments reach every bench and GUI benches get the offscreen platform.
set -u
runner=${1:?usage: run_benches_test.sh <path to run-benches>}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A fake bench that logs its name, arguments and platform, then exits with $2.
make_bench() {
  printf '#!/bin/bash\necho "%s $* platform=${QT_QPA_PLATFORM:-}" >> "%s/log"\nexit %s\n' "$1" "$work" "$2" \
    > "$work/benches/$1"
  chmod +x "$work/benches/$1"
}

mkdir "$work/benches"
make_bench a_bench 0
make_bench b_bench 3
make_bench c_bench 0
: > "$work/benches/notes.txt"

unset QT_QPA_PLATFORM
"$runner" "$work/benches" --tabular > "$work/out" 2>&1 && fail "a failing bench did not fail the run"
grep -q "b_bench (status 3)" "$work/out" || fail "the failure is not named: $(cat "$work/out")"
[ "$(wc -l < "$work/log")" -eq 3 ] || fail "not every bench ran: $(cat "$work/log")"
grep -q "^c_bench --tabular platform=offscreen$" "$work/log" || fail "arguments or platform not passed: $(cat "$work/log")"

rm "$work/benches/b_bench" "$work/log"
QT_QPA_PLATFORM=xcb "$runner" "$work/benches" > "$work/out" 2>&1 || fail "passing benches failed the run: $(cat "$work/out")"
grep -q "^a_bench  *platform=xcb$" "$work/log" || fail "a platform set by the caller was replaced: $(cat "$work/log")"

rm "$work"/benches/*_bench
"$runner" "$work/benches" > "$work/out" 2>&1 && fail "a folder without benches passed"
echo "ok"
