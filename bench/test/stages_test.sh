#!/usr/bin/env bash
# The stage breakdown of bench/stages.awk on small made-up traces: a stage starts at the first
# execution of its function after the previous stage's start (so one function can start
# several stages in a row), the counts of a stage are the differences of its marks, and a
# stage never reached, or reached only after the kernel, is an error.
set -uo pipefail
awk_script=$(cd "$(dirname "$0")/.." && pwd)/stages.awk
tmp=$(mktemp -d)
trap 'rm -f "$tmp"/*; rmdir "$tmp"' EXIT
failures=0

cat > "$tmp/stages" <<'LIST'
# key symbol label
first  image  the first stage
load_a load    a load
other  other   between the loads
load_b load    another load
LIST

check() { # name expected-status expected-output trace
  local name=$1 status=$2 expected=$3 got rc
  printf '%s\n' "$4" > "$tmp/trace"
  got=$(awk -f "$awk_script" "$tmp/stages" "$tmp/trace" 2> "$tmp/err")
  rc=$?
  if [[ $rc -ne $status || $got != "$expected" ]]; then
    echo "FAIL $name: status $rc (expected $status)"
    echo "  got:      ${got//$'\n'/ / }"
    echo "  expected: ${expected//$'\n'/ / }"
    failures=$((failures + 1))
  fi
}

# hit NAME N INSNS RAM OWN AGAIN IO LOADS LOADED STORES TX
# -> KEY INSTRUCTIONS OUTSIDE OWN AGAIN LOADS LOADED STORES STORED CONSOLE LABEL
check RepeatedFunctionStartsLaterStages 0 "firmware 10 0 0 0 2 8 0 0 0 QEMU's boot code and the test harness
first 20 5 1 0 3 40 1 6 2 the first stage
load_a 30 100 3 0 0 0 9 103 0 a load
other 40 0 0 0 5 20 0 0 7 between the loads
load_b 50 200 3 7 1 64 2 203 0 another load" "hit image 1 10 0 0 0 0 2 8 0 0
hit load 1 30 6 1 0 0 5 48 1 2
hit load 2 35 50 1 0 0 5 48 1 2
hit other 1 60 109 4 0 0 5 48 10 2
hit load 3 100 109 4 0 0 10 68 10 9
stop - 1 150 312 7 7 9 11 132 12 9"

# A trace of the earlier form, without the access and console counts: those are 0.
check ShortTraceLinesCountNoAccesses 0 "firmware 1 0 0 0 0 0 0 0 0 QEMU's boot code and the test harness
first 1 0 0 0 0 0 0 0 0 the first stage
load_a 1 2 0 0 0 0 0 2 0 a load
other 1 0 0 0 0 0 0 0 0 between the loads
load_b 1 0 0 0 0 0 0 0 0 another load" "hit image 1 1 0 0 0 0
hit load 1 2 0 0 0 0
hit other 1 3 2 0 0 0
hit load 2 4 2 0 0 0
stop - 1 5 2 0 0 0"

# The second load starts at its first execution after the stage "other", not at an earlier one.
check EarlierExecutionsDoNotStartAStage 0 "firmware 1 0 0 0 0 0 0 0 0 QEMU's boot code and the test harness
first 1 0 0 0 0 0 0 0 0 the first stage
load_a 1 0 0 0 0 0 0 0 0 a load
other 1 0 0 0 0 0 0 0 0 between the loads
load_b 1 0 0 0 0 0 0 0 0 another load" "hit load 1 1 0 0 0 0
hit image 1 1 0 0 0 0
hit load 2 2 0 0 0 0
hit other 1 3 0 0 0 0
hit load 3 4 0 0 0 0
stop - 1 5 0 0 0 0"

check StageNeverReached 1 "" "hit image 1 1 0 0 0 0
hit load 1 2 0 0 0 0
hit other 1 3 0 0 0 0
stop - 1 5 0 0 0 0"

check StageAfterTheKernel 1 "" "hit image 1 1 0 0 0 0
hit load 1 2 0 0 0 0
hit other 1 3 0 0 0 0
hit load 2 9 0 0 0 0
stop - 1 5 0 0 0 0"

check NoKernelEntry 1 "" "hit image 1 1 0 0 0 0"

((failures == 0)) && echo "PASS: stages.awk" || exit 1
