#!/bin/sh
# Runs one fuzz target for NQ_FUZZ_SECONDS seconds, from the environment (`make fuzz` sets it)
# or else the build's default (the short runs of `make check`).
# usage: run-target.sh TARGET DEFAULT_SECONDS LIBFUZZER-OPTIONS-AND-CORPORA...
target=$1
seconds=${NQ_FUZZ_SECONDS:-$2}
shift 2
exec "$target" -max_total_time="$seconds" "$@"
