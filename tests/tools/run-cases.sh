#!/usr/bin/env bash
# Runs the cases of cases.txt: run-cases.sh CASES FIXTURES WORK TOOL [OTHER-TOOL]. A tool is a
# command line (e.g. "wine-run.sh PREFIX deviceinfo.exe"); TOOL makes the packed fixtures. Each
# case runs in a fresh copy of the fixtures; its exit code and pattern are checked for each tool,
# and with two tools their exit codes, standard output, standard error and files are compared
# byte for byte.
set -uo pipefail
cases=$1 fixtures=$2 work=$3 tool=$4 other=${5:-}
rm -rf "$work" && mkdir -p "$work/template" || exit 2

# The packed fixtures, made once by the first tool.
cp "$fixtures"/*.ini "$work/template/"
printf 'other-key-text\n' >"$work/template/key.txt"
(
    cd "$work/template" &&
        env -u DEVICEINFO_KEY $tool pack Devices.ini -o DeviceInfo &&
        env -u DEVICEINFO_KEY $tool pack Changed.ini -o Changed &&
        $tool pack Devices.ini -o Other --key other-key-text
) >"$work/template.log" 2>&1 || { cat "$work/template.log"; echo "run-cases.sh: the fixtures could not be packed"; exit 2; }

# run DIR TOOL STDIN ARGS...: runs the tool in DIR; its outputs go beside DIR.
run() {
    local dir=$1 command=$2 input=$3
    shift 3
    local vars=()
    while [ $# -gt 0 ] && [[ $1 =~ ^[A-Z_]+= ]]; do vars+=("$1"); shift; done
    [ "$input" = - ] && input=/dev/null || input="$dir/$input"
    (cd "$dir" && env -u DEVICEINFO_KEY "${vars[@]}" $command "$@" <"$input" >"$dir.out" 2>"$dir.err")
    echo $? >"$dir.exit"
}

failures=0 count=0
fail() { echo "FAIL $name: $*"; failures=$((failures + 1)); }
while IFS='|' read -r name expected input pattern args; do
    name=$(echo $name)
    [ -z "$name" ] || [ "${name:0:1}" = "#" ] && continue
    expected=$(echo $expected) input=$(echo $input) pattern=$(echo "$pattern" | sed 's/^ *//; s/ *$//')
    count=$((count + 1))
    eval "set -- $args"
    sides=(a)
    [ -n "$other" ] && sides=(a b)
    for side in "${sides[@]}"; do
        dir="$work/$name.$side"
        cp -r "$work/template" "$dir"
        [ "$side" = a ] && command=$tool || command=$other
        run "$dir" "$command" "$input" "$@"
        got=$(cat "$dir.exit")
        [ "$got" = "$expected" ] || fail "[$side] exit $got, not $expected: $(head -c 400 "$dir.err")"
        if [ "$pattern" != - ] && ! grep -qE -- "$pattern" "$dir.out" "$dir.err"; then
            fail "[$side] no match for '$pattern' in: $(cat "$dir.out" "$dir.err" | head -c 400)"
        fi
    done
    if [ -n "$other" ]; then
        a="$work/$name.a" b="$work/$name.b"
        cmp -s "$a.exit" "$b.exit" || fail "exit codes differ: $(cat "$a.exit") and $(cat "$b.exit")"
        cmp -s "$a.out" "$b.out" || fail "standard output differs: $(diff <(od -c "$a.out") <(od -c "$b.out") | head -8)"
        cmp -s "$a.err" "$b.err" || fail "standard error differs: $(diff "$a.err" "$b.err" | head -8)"
        diff -r "$a" "$b" >/dev/null || fail "the files differ: $(diff -rq "$a" "$b" | head -5)"
    fi
done <"$cases"
echo "run-cases.sh: $count cases, $failures failures"
[ "$failures" = 0 ]
