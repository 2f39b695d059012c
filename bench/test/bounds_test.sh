#!/usr/bin/env bash
# bench/check-bounds on made-up figures and bounds: a figure at its bound passes, one above
# it fails, as do a figure that is missing or not a number, a bound above its goal and a
# broken bound line; each failure is named by its figure.
set -uo pipefail
check=$(cd "$(dirname "$0")/.." && pwd)/check-bounds
tmp=$(mktemp -d)
trap 'rm -f "$tmp"/*; rmdir "$tmp"' EXIT
failures=0

cat > "$tmp/bounds" <<'BOUNDS'
# NAME BOUND GOAL what
count      100   120   a count
rate       9.5   10    a rate
BOUNDS

check() { # name expected-status expected-failure-line figures [bounds]
  local name=$1 status=$2 line=$3 rc out
  printf '%s\n' "$4" > "$tmp/figures"
  out=$("$check" "$tmp/figures" "${5:-$tmp/bounds}" 2>&1)
  rc=$?
  if [[ $rc -ne $status ]] || { [[ -n $line ]] && ! grep -qF -- "$line" <<< "$out"; }; then
    echo "FAIL $name: status $rc (expected $status), output:"
    printf '  %s\n' "$out"
    failures=$((failures + 1))
  fi
}

check FiguresAtTheirBoundsPass 0 "" "count 100
rate 9.5"
check FigureAboveItsBoundFails 1 "FAIL count 101, above its bound 100" "count 101
rate 9.4"
check FractionAboveItsBoundFails 1 "FAIL rate 9.51, above its bound 9.5" "count 1
rate 9.51"
check MissingFigureFails 1 "FAIL rate: no figure" "count 1"
check FigureThatIsNoNumberFails 1 "FAIL count: the figure is \"-\"" "count -
rate 1"
printf 'count 130 120 a bound above its goal\n' > "$tmp/loose"
check BoundAboveItsGoalFails 1 "FAIL count: its bound 130 lies above its goal 120" "count 1" \
  "$tmp/loose"
printf 'count 100\n' > "$tmp/broken"
check BrokenBoundLineFails 1 "not a bound line: count 100" "count 1" "$tmp/broken"
printf '# nothing\n' > "$tmp/empty"
check NoBoundsFail 1 "no bounds" "count 1" "$tmp/empty"

((failures == 0)) && echo "PASS: check-bounds" || exit 1
