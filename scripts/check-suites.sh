#!/usr/bin/env bash
# The test suites of `make check`, each run whatever the others did, then one summary: each
# suite's result, the tests that failed and the tests it skipped (a board build's skipped.txt
# says why). Exits 1 when any suite failed.
# usage: check-suites.sh --jobs N --loader ELF --ctest NAME DIR [--ctest NAME DIR]...
set -uo pipefail
jobs=1 loader= names=() dirs=()
while [[ $# -gt 0 ]]; do
  case $1 in
    --jobs) jobs=$2; shift 2 ;;
    --loader) loader=$2; shift 2 ;;
    --ctest) names+=("$2"); dirs+=("$3"); shift 3 ;;
    *) echo "check-suites.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[[ -n $loader && ${#names[@]} -gt 0 ]] || { echo "check-suites.sh: missing arguments" >&2; exit 2; }

here=$(dirname "$0")
out=$(mktemp)
trap 'rm -f "$out"' EXIT
summary=() status=0

# The loader's size budget: its own line.
if "$here/loader-size.sh" "$loader"; then
  summary+=("loader size: passed")
else
  summary+=("loader size: FAILED")
  status=1
fi

for i in "${!names[@]}"; do
  rc=0
  ctest --test-dir "${dirs[$i]}" --output-on-failure -j "$jobs" 2>&1 | tee "$out" || rc=$?
  counts=$(grep -E 'tests passed, [0-9]+ tests? failed out of' "$out" | tail -n 1)
  # CTest's list of the tests that did not run: "  63 - smp.below (Skipped)".
  skipped=$(sed -n '/^The following tests did not run:/,/^$/p' "$out" |
    sed -nE 's/^[[:space:]]+[0-9]+ - ([^ ]+) \(Skipped\)$/\1/p' | paste -sd ' ')
  if [[ -n $skipped ]]; then
    why=${dirs[$i]}/skipped.txt
    counts+="; skipped, as $why says why: $skipped"
  fi
  if ((rc == 0)); then
    summary+=("${names[$i]}: passed (${counts:-no test count})")
    continue
  fi
  status=1
  # CTest's closing list: "  20 - boot.demo_below (Failed)".
  failed=$(sed -n '/^The following tests FAILED:/,$p' "$out" |
    sed -nE 's/^[[:space:]]+[0-9]+ - ([^ ]+) .*/\1/p' | paste -sd ' ')
  summary+=("${names[$i]}: FAILED (${counts:-ctest ended with status $rc}): ${failed:-see above}")
done

echo
echo "Summary of make check:"
printf '  %s\n' "${summary[@]}"
exit $status
