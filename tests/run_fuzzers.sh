#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UBSan) and runs each
# one for a short fixed time from the project's own test documents. Any crash,
# sanitizer report, leak or hang (an input taking over 10 s) fails the script
# and leaves the input in build/fuzz/artifacts.
#
#   bash tests/run_fuzzers.sh            # 30 s per target
#   FUZZ_SECONDS=3600 bash tests/run_fuzzers.sh
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-30}
build=build/fuzz

# clang with its libFuzzer runtime.
missing=()
for package in clang libclang-rt-14-dev; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DQUORVIN_BUILD_FUZZERS=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target fuzz_document fuzz_grammar_load

rm -rf "$build/seeds"
python3 fuzz/make_seeds.py "$build/seeds"
mkdir -p "$build/artifacts"

# target, seed folder, dictionary, longest input
run() {
  local target=$1 seeds=$2 dict=$3 max_len=$4
  # The corpus grows across runs; the seeds are read fresh each time.
  mkdir -p "$build/corpus/$target"
  echo "== $target for ${seconds}s"
  "$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len="$max_len" -dict="$dict" -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$target-" \
    "$build/corpus/$target" "$build/seeds/$seeds" 2>&1 |
    grep -v -E '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse)|^"|NEW_FUNC'
}

run fuzz_document document fuzz/document.dict 8192
run fuzz_grammar_load grammar fuzz/grammar.dict 4096
