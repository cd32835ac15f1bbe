#!/bin/sh
# Runs a Windows program under Wine: wine-run.sh PREFIX PROGRAM [ARGS...]. WINEPREFIX from the
# environment wins over PREFIX; the prefix is created on first use, once even when runs overlap.
set -e
prefix="${WINEPREFIX:-$1}"
shift
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$prefix/system.reg" ]; then
    mkdir -p "$(dirname "$prefix")"
    (
        flock 9
        if [ ! -f "$prefix/system.reg" ]; then
            wineboot --init >/dev/null 2>&1
            wineserver -w
        fi
    ) 9>"$prefix.lock"
fi
# A server that outlives each program by a few seconds makes the next start cheap.
wineserver -p10 >/dev/null 2>&1 || true
exec wine "$@"
