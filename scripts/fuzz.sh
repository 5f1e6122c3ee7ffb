#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour
# sanitizers) in build-fuzz/ and runs each for a bounded time, starting from
# the committed seeds in fuzz/seeds/<target>. Fails on the first crash; the
# input that crashed is left in build-fuzz/artifacts/.
#
#   bash scripts/fuzz.sh                 # every target, 30 s each
#   bash scripts/fuzz.sh 600             # every target, 10 minutes each
#   bash scripts/fuzz.sh 3600 local_request_fuzzer
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(local_request_fuzzer cloud_request_fuzzer outbox_entry_fuzzer flight_data_file_fuzzer
           bridge_files_fuzzer standin_frame_fuzzer)
fi

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELKOR_BUILD_TESTS=OFF -DVELKOR_BUILD_FUZZERS=ON >/dev/null
cmake --build build-fuzz -j2 --target "${targets[@]}"

mkdir -p build-fuzz/artifacts
for target in "${targets[@]}"; do
  corpus="build-fuzz/corpus/$target"
  mkdir -p "$corpus"
  echo "== $target: ${seconds}s"
  # The working corpus grows between runs; the seeds stay as committed.
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    "build-fuzz/fuzz/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/$target-" \
      "$corpus" "fuzz/seeds/$target" 2>&1 | tail -n 12
  status=${PIPESTATUS[0]}
  if [ "$status" -ne 0 ]; then
    echo "[FAIL] $target found a crash (exit $status); the input is in build-fuzz/artifacts/" >&2
    exit 1
  fi
done
echo "[OK] every fuzz target ran ${seconds}s without a crash"
