#!/usr/bin/env bash
# The sanitizer test launcher reruns a program only when LeakSanitizer's
# tracer crashed after a fully passed run, and at most once.
set -uo pipefail
launcher="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# A stand-in test program: prints what the script of its n-th run says
# (runs separated by '|') and exits with that run's status.
cat >"$work/prog" <<'PROG'
#!/usr/bin/env bash
count_file="$1"; shift
n=$(( $(cat "$count_file" 2>/dev/null || echo 0) + 1 ))
echo $n >"$count_file"
IFS='|' read -r -a runs <<<"$1"
run="${runs[$((n - 1))]:-${runs[-1]}}"
case "$run" in
  pass) echo "[  PASSED  ] 7 tests."; exit 0 ;;
  pass-then-tracer)
    echo "[  PASSED  ] 7 tests."
    echo "Tracer caught signal 11: addr=0x0 pc=0x4c1d sp=0x7f00"
    echo "==42==LeakSanitizer has encountered a fatal error."
    echo "==42==HINT: For debugging, try setting environment variable LSAN_OPTIONS=verbosity=1:log_threads=1"
    echo "==42==HINT: LeakSanitizer does not work under ptrace (strace, gdb, etc)"
    exit 1 ;;
  fuzz-then-tracer)
    echo "Done 1234 runs in 20 second(s)"
    echo "Tracer caught signal 11: addr=0x0 pc=0x4c1d sp=0x7f00"
    echo "==42==LeakSanitizer has encountered a fatal error."
    exit 1 ;;
  failed-then-tracer)
    echo "[  FAILED  ] Suite.Case"
    echo "[  PASSED  ] 6 tests."
    echo "Tracer caught signal 11: addr=0x0 pc=0x4c1d sp=0x7f00"
    echo "==42==LeakSanitizer has encountered a fatal error."
    exit 1 ;;
  leak)
    echo "[  PASSED  ] 7 tests."
    echo "==42==ERROR: LeakSanitizer: detected memory leaks"
    echo "SUMMARY: AddressSanitizer: 64 byte(s) leaked in 1 allocation(s)."
    exit 1 ;;
  tracer-then-more)
    echo "[  PASSED  ] 7 tests."
    echo "Tracer caught signal 11: addr=0x0 pc=0x4c1d sp=0x7f00"
    echo "==42==LeakSanitizer has encountered a fatal error."
    echo "==42==ERROR: AddressSanitizer: heap-use-after-free"
    exit 1 ;;
esac
PROG
chmod +x "$work/prog"

# runs script | expected exit status (0 or non-zero) | expected number of runs
cases=(
  "pass|0|1"
  "pass-then-tracer|pass|0|2"
  "fuzz-then-tracer|pass|0|2"
  "pass-then-tracer|pass-then-tracer|1|2"
  "pass-then-tracer|leak|1|2"
  "failed-then-tracer|pass|1|1"
  "leak|pass|1|1"
  "tracer-then-more|pass|1|1"
)
for c in "${cases[@]}"; do
  IFS='|' read -r -a f <<<"$c"
  want_runs="${f[-1]}"
  want_rc="${f[-2]}"
  script=$(IFS='|'; echo "${f[*]:0:${#f[@]}-2}")
  rm -f "$work/count"
  output=$("$launcher" "$work/prog" "$work/count" "$script" 2>&1)
  rc=$?
  runs=$(cat "$work/count")
  ok=1
  if [ "$want_rc" = 0 ] && [ $rc -ne 0 ]; then ok=0; fi
  if [ "$want_rc" != 0 ] && [ $rc -eq 0 ]; then ok=0; fi
  if [ "$runs" != "$want_runs" ]; then ok=0; fi
  if [ "$runs" = 2 ] && ! grep -q "running prog once more" <<<"$output"; then ok=0; fi
  if [ $ok = 1 ]; then
    echo "ok   [$script] exit $rc after $runs run(s)"
  else
    echo "FAIL [$script] exit $rc after $runs run(s); wanted exit $want_rc after $want_runs"
    echo "$output" | sed 's/^/    /'
    failures=$((failures + 1))
  fi
done
# A test that runs into ctest's timeout: ctest kills the launcher outright.
# What the test printed so far must have gone out already, and the launcher's
# temporary file must not stay behind.
cat >"$work/slow" <<'PROG'
#!/usr/bin/env bash
echo $$ >"$1"
echo "[ RUN      ] Slow.Case"
exec sleep 600
PROG
chmod +x "$work/slow"
mkdir -p "$work/tmp"
TMPDIR="$work/tmp" "$launcher" "$work/slow" "$work/slow.pid" >"$work/slow.out" 2>&1 &
launcher_pid=$!
shown=0
for _ in $(seq 1 200); do
  if grep -q 'Slow.Case' "$work/slow.out" 2>/dev/null; then
    shown=1
    break
  fi
  sleep 0.05
done
kill -KILL "$launcher_pid" 2>/dev/null
wait "$launcher_pid" 2>/dev/null
[ -s "$work/slow.pid" ] && kill -KILL "$(cat "$work/slow.pid")" 2>/dev/null
left=$(ls -A "$work/tmp")
if [ $shown = 1 ] && [ -z "$left" ]; then
  echo "ok   [killed by a timeout] output passed through, nothing left in TMPDIR"
else
  echo "FAIL [killed by a timeout] output shown: $shown; left in TMPDIR: ${left:-nothing}"
  sed 's/^/    /' "$work/slow.out"
  failures=$((failures + 1))
fi

exit $((failures > 0))
