#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (preset fuzz, clang) and runs each for RUNS inputs on a
# copy of its seed corpus, so that fuzz/corpus/ is not grown. Exits non-zero on any report.
# Usage: bash scripts/fuzz.sh [RUNS]    (default 1000000 per target)
# Inputs that fail are kept as build-fuzz/<target>-crash-*.
set -euo pipefail

runs=${1:-1000000}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
targets=(read_txt_matrix read_matrix shots_list)

# clang's OpenMP is libomp; the fuzzer runtime comes with the compiler-rt package.
bash "$root/scripts/setup.sh" clang libfuzzer-14-dev libclang-rt-14-dev libomp-dev

cd "$root"
cmake --preset fuzz
cmake --build --preset fuzz -j"$(nproc)"

# Without halt_on_error UBSan reports and goes on, and libFuzzer would not see the input.
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:print_stacktrace=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for t in "${targets[@]}"; do
    cp -r "fuzz/corpus/$t" "$work/$t"
    echo "== $t: $runs runs"
    start=$SECONDS
    rc=0
    "build-fuzz/fuzz/${t}_fuzz" -runs="$runs" -print_final_stats=1 \
        -artifact_prefix="$root/build-fuzz/$t-" "$work/$t" 2>&1 | tee "$work/$t.log" || rc=$?
    echo "== $t: exit $rc after $((SECONDS - start)) s"
    # A report that did not stop the run still counts.
    if [ "$rc" -ne 0 ] || grep -qE 'runtime error:|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|check failed:' "$work/$t.log"; then
        echo "== $t: FAILED" >&2
        status=1
    fi
done
exit $status
