#!/bin/sh
# Runs a Windows program under Wine: wine-run.sh PREFIX PROGRAM [ARGS...]. WINEPREFIX from the
# environment wins over PREFIX. The prefix is created on first use, once even when runs overlap.
set -e
prefix="${WINEPREFIX:-$1}"
shift
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# The ANSI code page 1252 and OEM 437, whatever the caller's locale; DIP_WINE_LOCALE names another
# (ru_RU.UTF-8: 1251, ja_JP.UTF-8: 932), found through LOCPATH where it is not installed.
export LC_ALL="${DIP_WINE_LOCALE:-C.UTF-8}"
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

# Wine 8.0 now and then dies of SIGSEGV itself (status 139) while ending a process that has
# finished: a race between its own threads inside NtTerminateProcess. A fault of the program is
# reported differently (its exception code, e.g. 5 for an access violation), so only a status of
# 139 runs the program again. The output of a run is shown only when that run counts.
set +e
out=$(mktemp "$prefix.out.XXXXXX") && err=$(mktemp "$prefix.err.XXXXXX") || exit 1
trap 'rm -f "$out" "$err"' EXIT
trap 'exit 143' TERM INT
for attempt in 1 2 3; do
    wine "$@" >"$out" 2>"$err"
    status=$?
    [ "$status" -eq 139 ] && [ "$attempt" -lt 3 ] || break
    echo "wine-run.sh: wine died of SIGSEGV after $*; running it again" >&2
done
cat "$out"
cat "$err" >&2
exit "$status"
