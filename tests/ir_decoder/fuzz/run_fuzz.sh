#!/bin/sh
# Runs the decoder fuzzer for a bounded time from seeds made by the generator. Its corpus
# and its input file live in a fresh folder removed afterwards; findings go to ARTIFACT_DIR.
# Usage: run_fuzz.sh FUZZER GENERATOR ARTIFACT_DIR SECONDS RUNS
set -eu
fuzzer=$1
gen=$2
artifacts=$3
seconds=$4
runs=$5
work=$(mktemp -d "${TMPDIR:-/tmp}/ir_decoder_fuzz_XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$artifacts"
"$gen" --fuzz-seeds "$work/corpus"
status=0
TMPDIR="$work" "$fuzzer" -max_total_time="$seconds" -runs="$runs" -timeout=20 -rss_limit_mb=2048 \
    -max_len=4096 -print_final_stats=1 -artifact_prefix="$artifacts/" "$work/corpus" || status=$?
exit "$status"
