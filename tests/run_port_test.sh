#!/bin/sh
# tools/run-port starts build-ARCH/meshdup under the architecture's qemu with absolute paths,
# from whatever directory it is run in, and starts nothing when there is no such build. It runs
# in a copy of the checkout's layout, where each qemu is a stand-in that prints how it was
# called. Usage: run_port_test.sh SOURCE_DIR
source=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/tools" "$root/cmake" "$root/bin" "$root/meshes"
cp "$source/tools/run-port" "$root/tools/"
cp -r "$source/cmake/toolchains" "$root/cmake/"
for qemu in qemu-aarch64 qemu-i386; do
    printf '#!/bin/sh\nprintf "%%s|" "$(pwd)" "$(basename "$0")" "$@"\n' >"$root/bin/$qemu"
    chmod +x "$root/bin/$qemu"
done
for arch in arm64 i386 armel; do
    mkdir -p "$root/build-$arch/sysroot"
    touch "$root/build-$arch/meshdup"
done
chmod +x "$root/build-arm64/meshdup" "$root/build-i386/meshdup"
touch "$root/build-arm64/sysroot/.complete" "$root/build-i386/sysroot/.complete"

failures=0
# expect NAME STATUS EXPECTED-OUTPUT COMMAND...: runs COMMAND in $root/meshes
expect() {
    name=$1 status=$2 expected=$3
    shift 3
    got=$(cd "$root/meshes" && PATH="$root/bin:$PATH" "$@" 2>/dev/null)
    got_status=$?
    if [ "$got_status" -ne "$status" ] || [ "$got" != "$expected" ]; then
        echo "$name: status $got_status, output '$got'; expected $status, '$expected'"
        failures=$((failures + 1))
    fi
}
expect "arm64, by a relative path" 0 "$root/meshes|qemu-aarch64|-L|$root/build-arm64/sysroot|$root/build-arm64/meshdup|" \
    ../tools/run-port arm64
expect "i386, by an absolute path, with arguments" 0 \
    "$root/meshes|qemu-i386|-L|$root/build-i386/sysroot|$root/build-i386/meshdup|a b|c|" \
    "$root/tools/run-port" i386 "a b" c
expect "a build without its sysroot" 127 "" ../tools/run-port armel
expect "an architecture not built" 127 "" ../tools/run-port s390x
expect "the machine's own architecture" 127 "" ../tools/run-port amd64
expect "no architecture" 127 "" ../tools/run-port
exit $((failures > 0))
