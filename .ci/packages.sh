#!/usr/bin/env bash
# The Debian packages tier: `cpack -G DEB` makes libdeviceinfoparser2, libdeviceinfoparser-dev and
# deviceinfo from a build for /usr; they are installed with apt-get in a throwaway Debian 12 root
# (mmdebstrap, variant minbase, from the package archive this machine's apt uses) entered with
# chroot, so nothing installed on this machine helps. There a C host is built with pkg-config, a
# C++ host with find_package (both from the examples the -dev package ships, warnings as errors),
# and they, the Python ctypes host and the tool run on the example DeviceInfo.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=$(nproc)
[ "$JOBS" -le 8 ] || JOBS=8
start=$SECONDS

if [ "$(id -u)" != 0 ]; then
    echo "packages.sh: mmdebstrap and chroot need root" >&2
    exit 1
fi
need_install=0
for tool in cmake make g++ dpkg-shlibdeps mmdebstrap; do
    command -v "$tool" >/dev/null || need_install=1
done
[ -f /usr/include/openssl/evp.h ] || need_install=1
if [ "$need_install" = 1 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends cmake make g++ libssl-dev dpkg-dev mmdebstrap \
        debian-archive-keyring >/dev/null
fi

# 1. The packages, from a build whose install prefix is /usr (the library in the multiarch dir).
build=build/packages
rm -rf "$build/packages"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DDEVICEINFO_BUILD_TESTS=OFF -DDEVICEINFO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$JOBS" >/dev/null
(cd "$build" && cpack -G DEB >/dev/null)
version=$(sed -n 's/^project(DeviceInfoParser VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
debs=()
for name in "libdeviceinfoparser${version%%.*}" libdeviceinfoparser-dev deviceinfo; do
    deb="$build/packages/${name}_${version}_${arch}.deb"
    [ -f "$deb" ] || { echo "packages.sh: $deb was not made" >&2; exit 1; }
    debs+=("$deb")
done
echo "packages.sh: made ${debs[*]##*/}"

# 2. A Debian 12 root of its own, from the Debian sources this machine's apt reads.
work=$(mktemp -d "$PWD/build/packages-root.XXXXXX")
root="$work/root"
cleanup() {
    for dir in proc sys dev; do
        mountpoint -q "$root/$dir" 2>/dev/null && umount -l "$root/$dir"
    done
    rm -rf "$work"
}
trap cleanup EXIT
sources=()
shopt -s nullglob
for file in /etc/apt/sources.list.d/*.sources; do
    # Debian's own archives only: a third party's key is not in the new root.
    grep -q '^Suites:.*bookworm' "$file" && grep -q 'debian-archive-keyring' "$file" && sources+=("$file")
done
if [ -f /etc/apt/sources.list ] && grep -q '^deb .* bookworm' /etc/apt/sources.list; then
    grep '^deb .* bookworm' /etc/apt/sources.list >"$work/host.list"
    sources+=("$work/host.list")
fi
shopt -u nullglob
if [ ${#sources[@]} -eq 0 ]; then
    echo "packages.sh: no Debian 12 source in this machine's apt configuration" >&2
    exit 1
fi
# What building and running the hosts takes; the packages' own dependencies come from their
# installation below.
mmdebstrap --quiet --variant=minbase --skip=cleanup/apt/lists \
    --include=gcc,g++,libc6-dev,make,cmake,pkg-config,python3,binutils \
    bookworm "$root" "${sources[@]}"

# 3. Into the root: the packages and the test, run there with a clean environment.
mkdir -p "$root/tmp/dip"
cp "${debs[@]}" "$root/tmp/dip/"
cat >"$root/tmp/dip/test.sh" <<'EOF'
#!/bin/sh
set -eu
cd /tmp/dip
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq --no-install-recommends ./*.deb >/dev/null
echo "installed: $(dpkg-query -W -f '${Package} ${Version}, ' libdeviceinfoparser2 libdeviceinfoparser-dev deviceinfo)"

multiarch=$(gcc -print-multiarch)
library=/usr/lib/$multiarch/libDeviceInfoParser.so.2
[ -f "$library" ] || { echo "no $library" >&2; exit 1; }
dpkg -S "$library" | grep -q '^libdeviceinfoparser2:' || { echo "$library is not the runtime package's" >&2; exit 1; }
examples=/usr/share/doc/DeviceInfoParser/examples/host
data=/usr/share/DeviceInfoParser/examples/DeviceInfo
[ -f "$examples/host.c" ] && [ -f "$data" ] && [ -f /usr/share/man/man1/deviceinfo.1 ]

# A C host through pkg-config: no -L beyond the system's, no rpath.
cc -std=c99 -Wall -Wextra -Werror -pedantic "$examples/host.c" $(pkg-config --cflags --libs DeviceInfoParser) -o host_c
if readelf -d host_c | grep -Eq 'RPATH|RUNPATH'; then echo "host_c carries an rpath" >&2; exit 1; fi
# A C++ host (and the C one again) through find_package.
cmake -S "$examples" -B hosts -DCMAKE_BUILD_TYPE=Release \
    "-DCMAKE_C_FLAGS=-Wall -Wextra -Werror -pedantic" "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Werror -pedantic" >/dev/null
cmake --build hosts >/dev/null

mkdir run && cp "$data" run/DeviceInfo && cd run
path='\\?\usb#vid_2e4a&pid_0c45&mi_00#6&1a2b3c4d&0&0000'
endpoint='Microphone (2- StreamLink HDMI Capture)'
expected="ids: VEN_1B7C&DEV_0410&SUBSYS_00011B7C,VEN_1B7C&DEV_0520&SUBSYS_00021B7C,VID_2E4A&PID_0C31,VID_2E4A&PID_0C45,VID_31F0&PID_7A02,
FriendlyName: Lumacast Cam 4K
FriendlyName of the endpoint: Orbix StreamLink HDMI"
status=0
check() {
    what=$1; shift
    if out=$("$@" "$path" FriendlyName "$endpoint" 2>&1) && [ "$(printf '%s\n' "$out" | grep -v '^DeviceInfoParser ')" = "$expected" ]; then
        echo "ok: $what"
    else
        echo "FAILED: $what:"; printf '%s\n' "$out"; status=1
    fi
}
check "C host (pkg-config)" ../host_c
check "C host (find_package)" ../hosts/host
check "C++ host (find_package)" ../hosts/host_cpp
check "Python ctypes host" python3 "$examples/host.py"
# The tool on the example.
if [ "$(deviceinfo get "$data" "$path" FriendlyName)" = "Lumacast Cam 4K" ] && deviceinfo check "$data" >/dev/null; then
    echo "ok: deviceinfo get and check"
else
    echo "FAILED: deviceinfo on $data"; status=1
fi
# The packaged library tells why with DEVICEINFO_DEBUG.
mkdir ../empty && cd ../empty
if DEVICEINFO_DEBUG=1 ../host_c 2>&1 >/dev/null | grep -q '^DeviceInfoParser: refresh: tried .*; false: not-found'; then
    echo "ok: DEVICEINFO_DEBUG"
else
    echo "FAILED: DEVICEINFO_DEBUG gives no refresh line"; status=1
fi
exit $status
EOF
chmod +x "$root/tmp/dip/test.sh"
status=0
env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 chroot "$root" /tmp/dip/test.sh || status=$?
echo "packages.sh: finished in $((SECONDS - start)) s"
exit "$status"
