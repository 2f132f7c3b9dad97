#!/usr/bin/env bash
# Runs one libFuzzer target: run_fuzzer.sh BIN_DIR NAME [libFuzzer options...], BIN_DIR holding fuzz_NAME
# New inputs go to BIN_DIR/corpus/NAME; the committed seeds in fuzz/corpus/NAME are only read. Crashes and
# timeouts are written to BIN_DIR/artifacts/ (the fuzzer exits non-zero on the first one).
set -euo pipefail
fuzz_dir=${1:?usage: run_fuzzer.sh BIN_DIR NAME [options]}
name=${2:?usage: run_fuzzer.sh BIN_DIR NAME [options]}
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
work="$fuzz_dir/corpus/$name"
mkdir -p "$work" "$fuzz_dir/artifacts"
args=(-timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "-artifact_prefix=$fuzz_dir/artifacts/$name-")
[ -f "$root/fuzz/$name.dict" ] && args+=("-dict=$root/fuzz/$name.dict")
UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1} \
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
	exec "$fuzz_dir/fuzz_$name" "${args[@]}" "$@" "$work" "$root/fuzz/corpus/$name"
