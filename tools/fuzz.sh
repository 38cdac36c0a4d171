#!/usr/bin/env bash
# Runs the fuzz targets of tests/fuzz for a chosen time and keeps what they found.
#
#   tools/fuzz.sh [-t SECONDS] [-p PARALLEL] [-o FOLDER] [-b BUILD] [TARGET...]
#
# -t  how long each target runs (default 600)
# -p  how many targets run at once, one process each (default: half the cores, at most 6)
# -o  where the findings go (default fuzz-out/): FOLDER/corpus/NAME holds the inputs that
#     reached new code (start from the committed seeds, grow with every run, and are used again
#     by the next run), FOLDER/crashes/NAME/ the inputs that crashed or broke an oracle,
#     FOLDER/logs/NAME.log each run's output and FOLDER/summary.txt the runs per target.
# -b  the build folder, made with clang and ORVEX_FUZZ=ON (default build-fuzz)
# TARGETs are names such as scriptreader or bodydecoder (default: all of them). The targets are
# built first.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds=600
cores=$(nproc)
parallel=$(( cores / 2 > 6 ? 6 : (cores / 2 < 1 ? 1 : cores / 2) ))
out="$PWD/fuzz-out"
build="$here/build-fuzz"
while getopts "t:p:o:b:" option; do
  case "$option" in
    t) seconds="$OPTARG" ;;
    p) parallel="$OPTARG" ;;
    o) out="$(mkdir -p "$OPTARG" && cd "$OPTARG" && pwd)" ;;
    b) build="$(mkdir -p "$OPTARG" && cd "$OPTARG" && pwd)" ;;
    *) sed -n '2,15p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DORVEX_FUZZ=ON -DORVEX_TESTS=OFF >/dev/null
cmake --build "$build" -j"$cores" >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for program in "$build"/fuzz/fuzz_*; do targets+=("${program##*/fuzz_}"); done
fi
mkdir -p "$out/logs"

run_one() {
  local name="$1" program="$build/fuzz/fuzz_$1"
  [ -x "$program" ] || { echo "no fuzz target $name" >&2; return 1; }
  mkdir -p "$out/corpus/$name" "$out/crashes/$name"
  # The crashes folder is given as the place for artifacts; the run goes on after a finding so
  # that one fault does not hide the others.
  (cd "$out/crashes/$name" && ASAN_OPTIONS=detect_leaks=1 "$program" -max_total_time="$seconds" \
     -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -fork=1 -ignore_crashes=1 \
     -ignore_ooms=1 -ignore_timeouts=1 -artifact_prefix="$out/crashes/$name/" \
     "$out/corpus/$name" "$here/tests/fuzz/corpus/$name" >"$out/logs/$name.log" 2>&1) || true
}

running=0
for name in "${targets[@]}"; do
  run_one "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then wait -n || true; running=$((running - 1)); fi
done
wait

{
  printf '%-14s %12s %8s %s\n' target runs findings corpus
  for name in "${targets[@]}"; do
    log="$out/logs/$name.log"
    # The last status line counts every input run so far, over all the forked jobs.
    runs=$(grep -ao '^#[0-9]*' "$log" 2>/dev/null | tail -1 | tr -d '#' || true)
    found=$(find "$out/crashes/$name" -type f \( -name 'crash-*' -o -name 'leak-*' \
            -o -name 'timeout-*' -o -name 'oom-*' \) 2>/dev/null | wc -l || true)
    corpus=$(find "$out/corpus/$name" -type f 2>/dev/null | wc -l || true)
    printf '%-14s %12s %8s %s\n' "$name" "${runs:-0}" "$found" "$corpus"
  done
} | tee "$out/summary.txt"
