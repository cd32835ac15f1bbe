#!/bin/sh
# Runs a Windows program under Wine: wine-run.sh PREFIX PROGRAM [ARGS...]. WINEPREFIX from the
# environment wins over PREFIX. The prefix is created on first use, once even when runs overlap.
set -e
prefix="${WINEPREFIX:-$1}"
shift
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$(dirname "$prefix")"
(
    flock 9
    if [ ! -f "$prefix/system.reg" ]; then
        wineboot --init >/dev/null 2>&1 9>&-
        wineserver -w 9>&-
    fi
    # A server that outlives each program by a few seconds makes the next start cheap. When this
    # run starts it, its helper processes (services, devices) are started here with no output
    # attached: inheriting a test's output pipe, they would hold a test runner until they end.
    if wineserver -p10 >/dev/null 2>&1 9>&-; then
        wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 9>&- || true
    fi
) 9>"$prefix.lock"
exec wine "$@"
