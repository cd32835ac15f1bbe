#!/bin/sh
# Runs a Windows program with a drive of its own: scratch-drive.sh WINE_RUN PREFIX PROGRAM [ARGS...]
# A fresh directory becomes the root of the first free drive letter of the Wine prefix (a link in
# its dosdevices folder, which Wine reads at every lookup); the program finds the letter in
# DIP_SCRATCH_DRIVE ("X:"). The link and the directory are removed afterwards.
set -eu
run=$1
prefix=${WINEPREFIX:-$2}
shift 2
[ -d "$prefix/dosdevices" ] || "$run" "$prefix" cmd.exe /c exit 0
scratch=$(mktemp -d "${TMPDIR:-/tmp}/dip-drive.XXXXXX")
link=
trap 'rm -f "$link"; rm -rf "$scratch"' EXIT
trap 'exit 143' TERM INT
for letter in m n o p q r s t u v w x y; do
    # ln refuses a name that exists: taking a letter is atomic, also against parallel runs.
    if ln -s "$scratch" "$prefix/dosdevices/$letter:" 2>/dev/null; then
        link="$prefix/dosdevices/$letter:"
        break
    fi
done
[ -n "$link" ] || { echo "scratch-drive.sh: no free drive letter in $prefix" >&2; exit 1; }
export DIP_SCRATCH_DRIVE="$letter:"
"$run" "$prefix" "$@"
