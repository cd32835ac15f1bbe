#!/usr/bin/env bash
# Runs every INI file of the corpus directories, encrypted as DeviceInfo, through the Linux build
# (its own profile reader) and the Windows build under Wine (the system's profile functions), and
# compares the two dumps byte for byte.
# differential.sh --linux DUMP --windows DUMP.exe --wine RUNNER --prefix WINEPREFIX --key HEX
#                 --work DIR CORPUS_DIR...
set -uo pipefail
linux= windows= wine= prefix= key= work=
while [ $# -gt 0 ]; do
    case "$1" in
        --linux) linux=$2; shift 2 ;;
        --windows) windows=$2; shift 2 ;;
        --wine) wine=$2; shift 2 ;;
        --prefix) prefix=$2; shift 2 ;;
        --key) key=$2; shift 2 ;;
        --work) work=$2; shift 2 ;;
        --) shift; break ;;
        -*) echo "differential.sh: unknown option $1" >&2; exit 2 ;;
        *) break ;;
    esac
done
if [ -z "$linux" ] || [ -z "$windows" ] || [ -z "$wine" ] || [ -z "$key" ] || [ -z "$work" ]; then
    echo "differential.sh: --linux, --windows, --wine, --key and --work are required" >&2
    exit 2
fi
for program in "$linux" "$windows"; do
    [ -x "$program" ] || [ -f "$program" ] || { echo "differential.sh: no $program" >&2; exit 2; }
done
linux=$(realpath "$linux") windows=$(realpath "$windows") wine=$(realpath "$wine")
[ -z "$prefix" ] || prefix=$(realpath -m "$prefix")
unset DEVICEINFO_KEY  # both builds use their built-in key text
rm -rf "$work"
mkdir -p "$work"

total=0 same=0 differing=()
for dir in "$@"; do
    [ -d "$dir" ] || continue
    for ini in "$dir"/*.ini; do
        [ -f "$ini" ] || continue
        total=$((total + 1))
        name="$(basename "$(dirname "$(realpath "$dir")")")-$(basename "$ini" .ini)"
        case_dir="$work/$name"
        mkdir -p "$case_dir/run"
        if ! openssl enc -aes-128-ecb -nosalt -K "$key" -in "$ini" -out "$case_dir/run/DeviceInfo"; then
            echo "$name: cannot encrypt" >&2
            differing+=("$name")
            continue
        fi
        (cd "$case_dir/run" && "$linux") >"$case_dir/linux.txt" 2>"$case_dir/linux.err"
        linux_rc=$?
        (cd "$case_dir/run" && "$wine" "$prefix" "$windows") 2>"$case_dir/windows.err" |
            tr -d '\r' >"$case_dir/windows.txt"
        windows_rc=${PIPESTATUS[0]}
        left=$(ls "$case_dir/run")
        if [ "$linux_rc" != 0 ] || [ "$windows_rc" != 0 ] || [ "$left" != DeviceInfo ]; then
            echo "$name: dumps failed (linux $linux_rc, windows $windows_rc), run dir holds: $left"
            differing+=("$name")
        elif cmp -s "$case_dir/linux.txt" "$case_dir/windows.txt"; then
            same=$((same + 1))
        else
            echo "=== $name differs (< linux, > windows):"
            diff "$case_dir/linux.txt" "$case_dir/windows.txt" | head -20
            differing+=("$name")
        fi
    done
done

echo "differential: $total files, $same identical, ${#differing[@]} differing"
if [ "$total" = 0 ]; then
    echo "differential: no corpus files found" >&2
    exit 1
fi
[ ${#differing[@]} -eq 0 ] || { echo "differing: ${differing[*]}"; exit 1; }
