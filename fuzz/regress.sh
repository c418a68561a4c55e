#!/usr/bin/env bash
# Runs every fuzz target once over each of its seeds, committed (fuzz/corpus) and
# generated (BUILD_DIR/fuzz/hostile), each seed in its own process so that one failure
# does not hide the next. Fails when any seed crashes, leaks, breaks a check, runs out
# of memory or runs past the timeout.
# Usage: fuzz/regress.sh BUILD_DIR   (configured with -DPAPERLARK_FUZZ=ON and built)
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:?usage: fuzz/regress.sh BUILD_DIR}" && pwd)"
logs="$build/fuzz/regress-logs"
rm -rf "$logs" && mkdir -p "$logs"
export ASAN_OPTIONS="detect_leaks=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
jobs="${FUZZ_JOBS:-$(nproc)}"
for target in toc chapter codec records settings selector clean image; do
  [ -x "$build/fuzz/${target}_fuzz" ] || { echo "no $build/fuzz/${target}_fuzz: build first" >&2; exit 2; }
done

# One seed: a line of verdict, and a status file for the summary.
run_seed() {
  local target="$1" seed="$2"
  local name start=${EPOCHREALTIME/./} rc
  name="$target-$(basename "$seed")"
  # Generous timeout: over the 100,000 nested divs the HTML library alone takes seconds.
  "$build/fuzz/${target}_fuzz" -timeout=60 -rss_limit_mb=4096 -detect_leaks=1 "$seed" \
    >"$logs/$name.log" 2>&1
  rc=$?
  local ms=$(( (${EPOCHREALTIME/./} - start) / 1000 ))
  local secs="$((ms / 1000)).$((ms % 1000 / 100))s"
  if [ $rc -eq 0 ]; then
    printf '  ok    %-8s %-28s %7s\n' "$target" "$(basename "$seed")" "$secs"
    return
  fi
  touch "$logs/$name.failed"
  local log="$logs/$name.log" what top ours
  what=$(grep -m1 -E 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|fuzz check failed' "$log")
  # The first frame outside the sanitizer and libFuzzer runtime, and the first in src/.
  top=$(grep -E '^ *#[0-9]+ ' "$log" | grep -v -E '__sanitizer|__asan|__lsan|__ubsan|fuzzer::|libc\.so|operator new|malloc|strcmp|/include/c\+\+/' | head -1 | sed 's/^ *//')
  ours=$(grep -m1 -E "^ *#[0-9]+ .* $root/src/" "$log" | sed 's/^ *//')
  printf '  FAIL  %-8s %-28s %7s  %s\n        top:  %s\n        ours: %s\n' "$target" \
    "$(basename "$seed")" "$secs" "${what:-exit $rc}" "${top:-?}" "${ours:--}"
}

# Biggest seeds first, so that the slow ones overlap with the rest.
seeds=$(for target in toc chapter codec records settings selector clean image; do
          for seed in "$root/fuzz/corpus/$target"/* "$build/fuzz/hostile/$target"/*; do
            [ -f "$seed" ] && printf '%s %s %s\n' "$(stat -c %s "$seed")" "$target" "$seed"
          done
        done | sort -rn)
running=0
while read -r _ target seed; do
  [ -n "$seed" ] || continue
  if [ "$running" -ge "$jobs" ]; then wait -n; running=$((running - 1)); fi
  run_seed "$target" "$seed" &
  running=$((running + 1))
done <<<"$seeds"
wait

failed=$(find "$logs" -name '*.failed' | wc -l)
if [ "$failed" -gt 0 ]; then
  echo "fuzz regression: $failed seed(s) failed; logs in $logs" >&2
  exit 1
fi
echo "fuzz regression: every seed passed"
