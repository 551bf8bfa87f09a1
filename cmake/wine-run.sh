#!/usr/bin/env bash
# Runs a Windows executable under Wine with a private prefix beside the build tree, quietly.
# The prefix lives in the build folder that holds the executable (found by walking up to
# CMakeCache.txt), so builds never share or touch the user's ~/.wine.
#   wine-run.sh <exe> [args...]      runs the program
#   wine-run.sh --prefix <folder>    only makes sure the prefix of the build holding <folder> exists
set -euo pipefail
exe=$1; shift
only_prefix=
if [ "$exe" = --prefix ]; then
  only_prefix=1
  dir=$(cd "$1" && pwd)
else
  dir=$(cd "$(dirname "$exe")" && pwd)
fi
build=$dir
while [ "$build" != / ] && [ ! -f "$build/CMakeCache.txt" ]; do build=$(dirname "$build"); done
[ "$build" != / ] || build=$dir
export WINEPREFIX=${ZP_WINEPREFIX:-$build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
# Wine needs a home folder; CI environments may not set one.
export HOME=${HOME:-$build}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# The prefix is ready once wineboot has finished with it: system.reg alone does not say so, since
# the server writes it only some seconds after the last program ends. Concurrent first runs (ctest
# starts several) wait for the one that initialises it, and never run wineboot while another
# program already uses the prefix.
ready=$WINEPREFIX/.zp-ready
if [ ! -f "$ready" ]; then
  mkdir -p "$WINEPREFIX"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -f "$ready" ]; then
    wineboot -i >/dev/null 2>&1 || { echo "wine-run.sh: wineboot failed for $WINEPREFIX" >&2; exit 1; }
    touch "$ready"
  fi
  flock -u 9
  exec 9>&-
fi
if [ -n "$only_prefix" ]; then
  echo "$WINEPREFIX"
  exit 0
fi
exec wine "$exe" "$@"
