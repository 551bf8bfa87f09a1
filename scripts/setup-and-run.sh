#!/usr/bin/env bash
# For a newcomer on Debian 12: installs what is missing, fetches the dependency sources, builds the
# native and the Windows build, and starts the installer (build/windows/app/kalvo_setup.exe) under
# Wine. Uses your DISPLAY when set, else starts a private Xvfb (the window is then invisible).
# Every step is a no-op when already done, so running it again just rebuilds and starts the app.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
JOBS=$(nproc 2>/dev/null || echo 2)

step() { printf '\n==== %s ====\n' "$*"; }

step "packages"
bash scripts/ensure-packages.sh
step "dependency sources (.deps/)"
bash scripts/fetch-deps.sh

for preset in native windows; do
  step "$preset build (build/$preset)"
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$JOBS"
done

APP=$ROOT/build/windows/app/kalvo_setup.exe
if [ ! -f "$APP" ]; then
  step "installer"
  echo "The installer $APP does not exist yet (the app is still being written)."
  echo "Both builds are done; run the tests with scripts/test.sh."
  exit 0
fi

XVFB_PID=
WINEPREFIX=$ROOT/build/windows/wineprefix
export WINEPREFIX
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  [ -z "$XVFB_PID" ] || kill "$XVFB_PID" 2>/dev/null || true
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  dispfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dispfile" >/dev/null 2>&1 </dev/null &
  XVFB_PID=$!
  n=
  for _ in $(seq 1 100); do
    n=$(tr -dc 0-9 <"$dispfile"); [ -n "$n" ] && break; sleep 0.1
  done
  rm -f "$dispfile"
  [ -n "$n" ] || { echo "Could not start Xvfb." >&2; exit 1; }
  export DISPLAY=:$n
  echo "DISPLAY is not set: started a virtual X server (Xvfb) on $DISPLAY; the installer's window"
  echo "is not visible there. Run this script from a desktop session to see it. Ctrl+C stops it."
fi

step "starting the installer under Wine on $DISPLAY"
echo "Wine prefix: $WINEPREFIX"
bash cmake/wine-run.sh "$APP" "$@"
