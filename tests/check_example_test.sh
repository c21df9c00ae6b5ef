#!/bin/sh
# make run's check of the bundled example: it passes on the real run and fails on every way a
# run can differ from the expected report. Usage: check_example_test.sh MESHDUP SOURCE_DIR
meshdup=$1 source=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$source/examples/cube.dat" "$dir/cube.dat"
good=$source/examples/cube.expected

# Programs that run meshdup, then misbehave.
printf '#!/bin/sh\n"%s"\nexit 3\n' "$meshdup" >"$dir/exits-3"
printf '#!/bin/sh\n"%s"\necho a warning >&2\n' "$meshdup" >"$dir/warns"
chmod +x "$dir/exits-3" "$dir/warns"

sed 's/# 28 are/# 27 are/' "$good" >"$dir/digit"
sed '$d' "$good" >"$dir/short"
sed '1s/$/ /' "$good" >"$dir/blank"

failures=0
# expect STATUS NAME EXPECTED-REPORT PROGRAM
expect() {
    cp "$3" "$dir/cube.expected"
    "$source/tools/check-example" "$4" "$dir/cube.dat" >/dev/null 2>&1
    got=$?
    if [ "$got" -ne "$1" ]; then
        echo "$2: status $got, expected $1"
        failures=$((failures + 1))
    fi
}
expect 0 "the bundled example matches" "$good" "$meshdup"
expect 1 "one digit differs" "$dir/digit" "$meshdup"
expect 1 "the summary line is missing" "$dir/short" "$meshdup"
expect 1 "a trailing blank differs" "$dir/blank" "$meshdup"
expect 1 "a non-zero exit status" "$good" "$dir/exits-3"
expect 1 "text on standard error" "$good" "$dir/warns"
exit $((failures > 0))
