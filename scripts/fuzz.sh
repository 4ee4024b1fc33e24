#!/usr/bin/env bash
# Runs the fuzz targets of the sanitizer build, each on its seeds (fuzz/corpus/<target> and the
# official and recorded samples that suit it), for a time or a number of runs.
# Usage: fuzz.sh [--seconds N] [--runs N] [--draw N] [--replay] [--build DIR] [target ...]
# (default: every target, 60 s; with both limits a run ends at the first one reached; a draw number makes
# a run repeatable; --replay runs every input of the corpus once and generates none, for CTest).
# A crash or a broken property fails the run; its input is kept in DIR/fuzz-findings/<target>/.
# Each target's figures (executions, seconds, result) are printed on one line.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
limit=()
build=$root/build-sanitize
targets=()
while [ $# -gt 0 ]; do
  case $1 in
    --seconds) limit+=(-max_total_time="$2"); shift 2 ;;
    --runs) limit+=(-runs="$2"); shift 2 ;;
    --draw) limit+=(-seed="$2"); shift 2 ;;
    --replay) limit+=(-runs=0); shift ;;
    --build) build=$2; shift 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
case " ${limit[*]} " in *" -max_total_time="*|*" -runs="*) ;; *) limit+=(-max_total_time=60) ;; esac
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_config_lines fuzz_csv_statements fuzz_receipt_text fuzz_gateway_answer
           fuzz_commands_and_takings fuzz_update_package)
fi

extra_seeds() {
  case $1 in
    fuzz_receipt_text) echo "$root/receipts/tests/testdata" ;;
    fuzz_gateway_answer) echo "$root/eet/testdata" ;;
  esac
}

export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/sanitizer-suppressions.txt:print_suppressions=0}
status=0
for target in "${targets[@]}"; do
  binary=$build/fuzz/$target
  [ -x "$binary" ] || { echo "$target: not built in $build (scripts/test-sanitizers.sh builds it)" >&2; exit 2; }
  work=$(mktemp -d)
  findings=$build/fuzz-findings/$target
  mkdir -p "$findings"
  seeds=("$root/fuzz/corpus/$target")
  extra=$(extra_seeds "$target")
  [ -n "$extra" ] && seeds+=("$extra")
  log=$work/log
  set +e
  started=$SECONDS
  "$binary" "${limit[@]}" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$work" "${seeds[@]}" >"$log" 2>&1
  result=$?
  set -e
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  echo "$target: ${runs:-?} executions in $((SECONDS - started)) s, exit $result"
  if [ $result -ne 0 ]; then
    tail -40 "$log"
    status=1
  fi
  rm -rf "$work"
done
exit $status
