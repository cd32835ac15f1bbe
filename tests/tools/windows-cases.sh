#!/usr/bin/env bash
# What deviceinfo.exe does the Windows way, under Wine: windows-cases.sh WORK LINUX-TOOL WINE-RUN
# PREFIX EXE EDITOR-PROBE FIXTURES. Paths with backslashes, drive letters and spaces, names outside
# the ANSI code page, binary standard streams and pipes, device names and pipes refused as outputs,
# attributes kept by a replacement, and edit through a scripted editor (editor_probe.exe), its
# private directory's DACL read back and the directory gone on every way out.
set -uo pipefail
work=$1 linux=$2 winerun=$3 prefix=$4 exe=$5 probe=$6 fixtures=$7
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
unset DEVICEINFO_KEY VISUAL EDITOR
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 2
cp "$fixtures"/*.ini .
"$linux" pack Devices.ini -o DeviceInfo && "$linux" pack Changed.ini -o Changed || exit 2

W() { "$winerun" "$prefix" "$exe" "$@"; }
# The loader that runs the program as the process it starts (wine would start a 64-bit one through
# start.exe, which a signal to it does not reach): by the optional header's magic, 0x20b for PE32+.
header=$(od -An -tu4 -j60 -N4 "$exe" | tr -d ' ')
loader=wine
[ "$(od -An -tx2 -j$((header + 24)) -N2 "$exe" | tr -d ' ')" = 020b ] && loader=/usr/lib/wine/wine64
winpath() { winepath -w "$1" 2>/dev/null; }
failures=0 count=0
check() {  # check NAME CONDITION-COMMAND...
    local name=$1; shift
    count=$((count + 1))
    if ! "$@"; then echo "FAIL $name"; failures=$((failures + 1)); fi
}
# expect NAME EXIT PATTERN COMMAND...: the exit code, and a pattern (grep -E) of standard error.
expect() {
    local name=$1 exit=$2 pattern=$3; shift 3
    "$@" >"$name.out" 2>"$name.err"
    local got=$?
    count=$((count + 1))
    if [ "$got" != "$exit" ] || { [ "$pattern" != - ] && ! grep -qE -- "$pattern" "$name.err"; }; then
        echo "FAIL $name: exit $got (not $exit); standard error: $(head -c 300 "$name.err")"
        failures=$((failures + 1))
    fi
}

# --- paths: backslashes, drive letters, spaces, names outside the ANSI code page (1252) --------
mkdir "dir with spaces"
cp Devices.ini "dir with spaces/Dev ices.ini"
expect abs-drive-path 0 - W pack "$(winpath "$PWD/dir with spaces/Dev ices.ini")" -o 'dir with spaces\out file'
check abs-drive-path.bytes cmp -s "dir with spaces/out file" DeviceInfo
expect drive-path-list 0 - W list "$(winpath "$PWD/dir with spaces/out file")"
check drive-path-list.out cmp -s drive-path-list.out <("$linux" list DeviceInfo)
expect mixed-separators 0 - W get 'dir with spaces/out file' 'VID_ABCD&PID_1234' FriendlyName
check mixed-separators.out grep -qx 'Some Box' mixed-separators.out

# A path longer than MAX_PATH, relative and absolute (built here: winepath cuts long ones).
long=$(printf 'long-directory-name-%02d/' $(seq 14))
mkdir -p "$long"
expect long-path-pack 0 - W pack Devices.ini -o "${long}out.pack"
check long-path-pack.bytes cmp -s "${long}out.pack" DeviceInfo
absolute="Z:${PWD//\//\\}\\${long//\//\\}out.pack"
check long-path.length [ "${#absolute}" -gt 300 ]
expect long-path-list 0 - W list "$absolute"
check long-path-list.out cmp -s long-path-list.out <("$linux" list DeviceInfo)

wide='Δοκιμή テスト.ini' wideout='出力 ファイル.pack' wideini='展開.ini'
cp Devices.ini "$wide"
expect wide-pack 0 - W pack "$wide" -o "$wideout"
check wide-pack.bytes cmp -s "$wideout" DeviceInfo
expect wide-unpack 0 - W unpack "$wideout" -o "$wideini"
check wide-unpack.bytes cmp -s "$wideini" Devices.ini
expect wide-replace 0 - W pack Changed.ini -o "$wideout" --force
check wide-replace.bytes cmp -s "$wideout" Changed
expect wide-exists 2 'exists already' W unpack "$wideout" -o "$wideini"
expect wide-check 0 'the load answers true' W check --ini "$wide"
cp DeviceInfo 'Ωμέγα.pack' && cp Changed 'Ψμέγα.pack'
expect wide-same-ansi 2 "arguments 2 and 3 differ only in characters that the ANSI code page lacks" W diff 'Ωμέγα.pack' 'Ψμέγα.pack'
mkdir "目录"
cp DeviceInfo "目录/DeviceInfo"
expect wide-directory 0 - W list "$(winpath "$PWD/目录")\\DeviceInfo"
check wide-directory.out cmp -s wide-directory.out <("$linux" list DeviceInfo)
expect wide-option-value 0 - W list "--ini=$wide"
check wide-option-value.out cmp -s wide-option-value.out <("$linux" list --ini Devices.ini)

# --- binary standard streams; text to a file and a pipe as on Linux ------------------------------
printf '; CR LF lines, a Ctrl-Z in a value\r\n[VID_ABCD&PID_1234]\r\nFriendlyName=A\x1aB\r\nCaptureFilterName=Cap\r\n' >crlf.ini
"$linux" pack crlf.ini -o crlf.pack
expect stdio-pack 0 - W pack - -o - <crlf.ini
check stdio-pack.bytes cmp -s stdio-pack.out crlf.pack
expect stdio-unpack 0 - W unpack - <crlf.pack
check stdio-unpack.bytes cmp -s stdio-unpack.out crlf.ini
check pipe-pack.bytes cmp -s <(cat crlf.ini | "$loader" "$exe" pack - -o - 2>/dev/null | cat) crlf.pack
check pipe-show.text cmp -s <("$loader" "$exe" show --ini crlf.ini 2>/dev/null | cat) <("$linux" show --ini crlf.ini)
check pipe-json.text cmp -s <("$loader" "$exe" show --json --ini crlf.ini 2>/dev/null | cat) <("$linux" show --json --ini crlf.ini)

# --- text on a console: characters of the ANSI code page (1252 here: 0x80 is the euro sign, no
# control), control bytes escaped ------------------------------------------------------------------
{ printf '[VID_ABCD&PID_1234]\nFriendlyName=Caf\xe9 \x80 \x1b[31mred\n'; for i in $(seq 40); do echo "Key$i=value $i"; done; } >term.ini
expect file-text 0 - W get --ini term.ini 'VID_ABCD&PID_1234' FriendlyName
check file-text.bytes cmp -s file-text.out <("$linux" get --ini term.ini 'VID_ABCD&PID_1234' FriendlyName)
if command -v script >/dev/null; then
    script -qec "'$loader' '$exe' get --ini term.ini 'VID_ABCD&PID_1234' FriendlyName" /dev/null >console.out 2>&1 </dev/null
    check console-text grep -qF $'Caf\xc3\xa9 \xe2\x82\xac \\x1b[31mred' console.out
    check console-text.no-escape-byte bash -c "! grep -q $'\x1b\\[31m' console.out"
fi

# --- outputs: only regular files; devices and pipes refused, with --force too ------------------
before=$(ls | wc -l)
for out in CON NUL nul.txt Con.pack COM1 lpt9.ini 'sub\AUX.ini' 'CONOUT$' '\\.\COM1' '\\.\pipe\deviceinfo-test' '\\?\pipe\x'; do
    expect "device-out-$count" 2 'is a device or a pipe: only a regular file is written' W pack Devices.ini -o "$out" --force
    expect "device-unpack-$count" 2 'only a regular file is written' W unpack DeviceInfo -o "$out"
done
rm -f device-*.out device-*.err
check devices.nothing-made [ "$(ls | wc -l)" = "$before" ]
mkfifo fifo  # how a pipe in the file system looks to Wine
expect fifo-out 2 'fifo: is a device or a pipe: only a regular file is written' W pack Devices.ini -o fifo --force
check fifo-out.untouched [ -p fifo ]
expect device-in 2 'NUL: is a device, not a file to read' W list NUL
expect device-in-com 2 'is a device, not a file to read' W check 'COM1.ini'
expect directory-out 2 'is a directory: only a regular file is written' W pack Devices.ini -o 'dir with spaces' --force

# --- a replacement keeps the attributes (Wine keeps the read-only one, in the Unix mode) --------
read_only() { "$winerun" "$prefix" attrib "$1" 2>/dev/null | sed 's/[A-Za-z]:.*//' | grep -q R; }
cp DeviceInfo kept.pack
"$winerun" "$prefix" attrib +r kept.pack >/dev/null 2>&1
check attributes.set read_only kept.pack
expect attributes-replace 0 - W pack Changed.ini -o kept.pack --force
check attributes-replace.bytes cmp -s kept.pack Changed
check attributes-replace.kept read_only kept.pack

# --- edit through a scripted editor -------------------------------------------------------------
export EDITOR="\"$(winpath "$probe")\""
export PROBE_LOG
edit_case() {  # edit_case NAME MODE EXIT PATTERN FILE [STDIN]
    local name=$1 mode=$2 exit=$3 pattern=$4 file=$5 input=${6:-/dev/null}
    PROBE_LOG=$(winpath "$PWD")\\$name.log
    rm -f "$name.log"
    PROBE_MODE=$mode PROBE_TARGET=$(winpath "$PWD/$file") expect "$name" "$exit" "$pattern" W edit "$file" <"$input"
    local dir
    dir=$(sed -n 's/^dir=//p' "$name.log" | tr -d '\r' | head -1)
    check "$name.dacl" grep -qx 'dacl=ok' "$name.log"
    check "$name.temp-gone" [ -n "$dir" ] && [ ! -e "$(winepath -u "$dir" 2>/dev/null)" ]
}
cp DeviceInfo edited.pack
edit_case edit-packs edit 0 'edited.pack: packed' edited.pack
check edit-packs.content bash -c "'$linux' unpack edited.pack | grep -qx 'FriendlyName=Edited Box'"
cp DeviceInfo "$wideout"
edit_case edit-wide-name edit 0 'packed' "$wideout"
check edit-wide-name.content bash -c "'$linux' unpack '$wideout' | grep -qx 'FriendlyName=Edited Box'"
cp DeviceInfo read-only.pack
"$winerun" "$prefix" attrib +r read-only.pack >/dev/null 2>&1
edit_case edit-read-only edit 0 'packed' read-only.pack
check edit-read-only.content bash -c "'$linux' unpack read-only.pack | grep -qx 'FriendlyName=Edited Box'"
check edit-read-only.kept read_only read-only.pack
cp DeviceInfo same.pack
edit_case edit-no-change keep 0 'no changes; left as it was' same.pack
check edit-no-change.bytes cmp -s same.pack DeviceInfo
edit_case edit-editor-fails fail 2 'failed with exit code 3; .* is left as it was' same.pack
check edit-editor-fails.bytes cmp -s same.pack DeviceInfo
printf 'n\n' >no.txt
edit_case edit-gives-up break 1 'not packed; left as it was' same.pack no.txt
check edit-gives-up.bytes cmp -s same.pack DeviceInfo
cp DeviceInfo raced.pack
edit_case edit-lost-update race 1 'was replaced or changed while it was edited' raced.pack
check edit-lost-update.theirs bash -c "[ \"\$(cat raced.pack)\" = \"another author's bytes!!\" ]"
check edit-lost-update.kept bash -c "'$linux' unpack raced.pack.edited.* | grep -qx 'FriendlyName=Edited Box'"
VISUAL=$EDITOR EDITOR=no-such-editor.exe edit_case edit-visual-first edit 0 'packed' same.pack
EDITOR=no-such-editor.exe PROBE_LOG=x expect edit-no-editor 2 'cannot start no-such-editor.exe' W edit DeviceInfo
check edit-no-editor.bytes cmp -s DeviceInfo <("$linux" pack Devices.ini -o -)

# Ctrl-C (Wine makes SIGINT a Ctrl-C event) while the editor runs: nothing packed, the directory
# gone once the editor has ended, exit 130 as on Linux; and while the tool waits for its input.
cp DeviceInfo interrupted.pack
PROBE_LOG=$(winpath "$PWD")\\interrupted.log
PROBE_MODE=wait PROBE_WAIT=3000 "$loader" "$exe" edit interrupted.pack >interrupted.out 2>interrupted.err &
pid=$!
for _ in $(seq 100); do [ -s interrupted.log ] && break; sleep 0.1; done
kill -INT "$pid"
wait "$pid"
check ctrl-c-edit.exit [ $? = 130 ]
check ctrl-c-edit.message grep -q 'Ctrl-C while the editor ran: not packed, left as it was' interrupted.err
check ctrl-c-edit.bytes cmp -s interrupted.pack DeviceInfo
dir=$(sed -n 's/^dir=//p' interrupted.log | tr -d '\r' | head -1)
check ctrl-c-edit.temp-gone [ -n "$dir" ] && [ ! -e "$(winepath -u "$dir" 2>/dev/null)" ]
mkfifo never
sleep 30 >never &
writer=$!
"$loader" "$exe" list - <never >waiting.out 2>&1 &
pid=$!
sleep 2
kill -INT "$pid"
wait "$pid"
check ctrl-c-input.exit [ $? = 130 ]
kill "$writer" 2>/dev/null

echo "windows-cases.sh: $count checks, $failures failures"
[ "$failures" = 0 ]
