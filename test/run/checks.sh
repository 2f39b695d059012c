# Sourced by the run tests: check DESCRIPTION COMMAND... runs the command, says "ok" or "FAIL"
# with the description and counts the failures; checks_end ends the test with their count.
failures=0
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what" >&2; failures=$((failures + 1)); fi
}
checks_end() { # the folder with the test's output
  ((failures == 0)) || { echo "$failures failed; output in $1" >&2; exit 1; }
}
