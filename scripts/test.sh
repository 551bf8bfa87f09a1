#!/usr/bin/env bash
# Builds and runs ALL tests: the native build, the native build with ASan + UBSan, the Windows
# build (mingw-w64) whose tests run under Wine with a private Xvfb display, and the installer as it
# ships (windows-release: only kalvo_setup.exe and its checks).
#   scripts/test.sh              everything (what CI runs through .ci/run)
#   scripts/test.sh native asan  only the named presets (native, asan, windows, windows-release,
#                                release, fuzz)
# Installs missing packages and fetches .deps/ first (both no-ops when already there).
# Exits non-zero when any configure, build or test step fails.
set -uo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
JOBS=$(nproc 2>/dev/null || echo 2)
PRESETS=("$@")
[ ${#PRESETS[@]} -gt 0 ] || PRESETS=(native asan windows windows-release)
LOGDIR=$ROOT/build/logs
STARTED=$(date +%s)

banner() { printf '\n==== %s ====\n' "$*"; }

banner "packages"
bash scripts/ensure-packages.sh || { echo "test.sh: installing packages failed" >&2; exit 1; }
banner "dependency sources (.deps/)"
bash scripts/fetch-deps.sh || { echo "test.sh: scripts/fetch-deps.sh failed" >&2; exit 1; }

mkdir -p "$LOGDIR"

# --- Xvfb and Wine, for the Windows tests --------------------------------------------------------
XVFB_PID=
WINE_PREFIXES=()
cleanup() {
  local p
  for p in "${WINE_PREFIXES[@]}"; do
    [ -d "$p" ] && WINEPREFIX=$p wineserver -k >/dev/null 2>&1 || true
  done
  if [ -n "$XVFB_PID" ]; then
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start_xvfb() {
  local dispfile n
  dispfile=$(mktemp)
  # -displayfd: Xvfb picks a free display number itself and writes it once it accepts clients.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dispfile" >"$LOGDIR/xvfb.log" 2>&1 </dev/null &
  XVFB_PID=$!
  for _ in $(seq 1 100); do
    n=$(tr -dc 0-9 <"$dispfile")
    [ -n "$n" ] && break
    kill -0 "$XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$dispfile"
  if [ -z "$n" ]; then
    echo "test.sh: Xvfb did not start (see $LOGDIR/xvfb.log)" >&2
    return 1
  fi
  export DISPLAY=:$n
  echo "test.sh: started Xvfb on display $DISPLAY (pid $XVFB_PID) for the Windows tests"
}

# --- one preset: configure, build, test ------------------------------------------------------------
declare -A RESULT SUMMARY
TOTAL_PASSED=0
TOTAL_FAILED=0
run_preset() {
  local preset=$1 bdir=$ROOT/build/$1 log=$LOGDIR/$1.log
  : >"$log"
  banner "$preset: configure"
  if ! cmake --preset "$preset" 2>&1 | tee -a "$log"; then
    RESULT[$preset]="CONFIGURE FAILED"; return 1
  fi
  banner "$preset: build"
  # -k 0: show every compile error of the run at once, not only the first.
  if ! cmake --build --preset "$preset" -j "$JOBS" -- -k 0 2>&1 | tee -a "$log"; then
    RESULT[$preset]="BUILD FAILED"; return 1
  fi
  banner "$preset: test"
  local prefix=
  if [ "$preset" = windows ]; then
    [ -n "$XVFB_PID" ] || start_xvfb || { RESULT[$preset]="XVFB FAILED"; return 1; }
    # One initialisation before the tests start in parallel, each then a plain Wine run. The
    # prefix is the one wine-run.sh answers with: ZP_WINEPREFIX when set, else the build's own.
    prefix=$(bash cmake/wine-run.sh --prefix "$bdir") || { RESULT[$preset]="WINE PREFIX FAILED"; return 1; }
    WINE_PREFIXES+=("$prefix")
  fi
  local rc=0
  ctest --preset "$preset" --output-on-failure -j"$JOBS" 2>&1 | tee "$LOGDIR/$preset-ctest.log" | tee -a "$log"
  rc=${PIPESTATUS[0]}
  if [ -n "$prefix" ]; then
    WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
  fi
  # ctest's closing lines: from "N% tests passed" to the end.
  SUMMARY[$preset]=$(sed -n '/tests passed, .* tests failed out of/,$p' "$LOGDIR/$preset-ctest.log")
  local line total failed
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$LOGDIR/$preset-ctest.log" | tail -n1)
  if [ -n "$line" ]; then
    failed=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.* tests failed out of ([0-9]+).*/\1/' <<<"$line")
    TOTAL_PASSED=$((TOTAL_PASSED + total - failed))
    TOTAL_FAILED=$((TOTAL_FAILED + failed))
  fi
  if [ "$rc" -ne 0 ]; then
    RESULT[$preset]="TESTS FAILED"; return 1
  fi
  RESULT[$preset]="ok"
}

status=0
for preset in "${PRESETS[@]}"; do
  case $preset in
    native|asan|windows|windows-release|release|fuzz) ;;
    *) echo "test.sh: unknown preset '$preset'" >&2; RESULT[$preset]="UNKNOWN PRESET"; status=1; continue ;;
  esac
  run_preset "$preset" || status=1
done
cleanup

banner "summary ($(( $(date +%s) - STARTED ))s, logs in build/logs/)"
for preset in "${PRESETS[@]}"; do
  printf '%-16s %s\n' "$preset:" "${RESULT[$preset]:-not run}"
  if [ -n "${SUMMARY[$preset]:-}" ]; then
    sed 's/^/    /' <<<"${SUMMARY[$preset]}"
  fi
done
echo
if [ "$status" -ne 0 ]; then
  echo "test.sh: FAILED (see above and build/logs/)"
else
  echo "test.sh: all builds and tests passed"
fi
echo "Total: $TOTAL_PASSED passed, $TOTAL_FAILED failed"
exit "$status"
