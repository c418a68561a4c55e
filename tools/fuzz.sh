#!/usr/bin/env bash
# Builds the fuzz targets and fuzzes each for SECONDS (default 60), one after the other.
# Each target starts from a working copy of its committed seeds (build/fuzz/fuzz/work),
# which keeps what the fuzzer finds for the next run; the committed corpus stays as it
# is. The generated hostile seeds stay out: they are known to take far over a second.
# Findings go to build/fuzz/fuzz/artifacts/<target>/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "usage: tools/fuzz.sh [SECONDS]" >&2; exit 2; }
bash "$root/tools/deps.sh"
bash "$root/fuzz/build.sh"

out="$root/build/fuzz/fuzz"
export ASAN_OPTIONS="detect_leaks=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
declare -A dict=([toc]=html [chapter]=html [records]=records [settings]=settings [clean]=clean)
summary=()
for target in toc chapter codec records settings selector clean image; do
  work="$out/work/$target" artifacts="$out/artifacts/$target"
  mkdir -p "$work" "$artifacts"
  cp -n "$root/fuzz/corpus/$target"/* "$work"/
  before=$(find "$artifacts" -type f | sort)
  flags=(-max_total_time="$seconds" -timeout=1 -rss_limit_mb=4096 -max_len=65536
         -detect_leaks=1 -print_final_stats=1 -artifact_prefix="$artifacts/")
  [ -n "${dict[$target]:-}" ] && flags+=(-dict="$root/fuzz/${dict[$target]}.dict")
  # Fork mode keeps fuzzing past a crash or timeout, so one finding does not end the run.
  flags+=(-fork="$(nproc)" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  echo "== $target: fuzzing for ${seconds}s"
  "$out/${target}_fuzz" "${flags[@]}" "$work" >"$out/$target.log" 2>&1 || true

  # Executions from the last status line ("#runs: cov: ..."); findings from the files
  # written, since the status line can lag behind the last job.
  runs=$(grep -E '^#[0-9]+' "$out/$target.log" | tail -1 | sed -E 's/^#([0-9]+).*/\1/' || true)
  new=$(comm -13 <(echo "$before") <(find "$artifacts" -type f | sort) | grep . || true)
  count() { grep -c "/$1-" <<<"$new" || true; }
  line="$target: ${runs:-0} executions; found $(count crash) crash, $(count leak) leak, $(count timeout) timeout, $(count oom) out-of-memory, $(count slow-unit) slow"
  summary+=("$line")
  echo "$line"
  if [ -n "$new" ]; then mapfile -t files <<<"$new"; printf '    %s\n' "${files[@]}"; fi
done

echo
echo "== summary (logs: $out/<target>.log, findings: $out/artifacts/<target>/)"
printf '%s\n' "${summary[@]}"
