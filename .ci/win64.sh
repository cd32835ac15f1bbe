#!/usr/bin/env bash
# The 64-bit Windows tier: the x64 DLL built with mingw-w64 (x86-64), every test program and both
# hosts run under Wine's 64-bit loader, and the Linux and x64 builds compared over the INI corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}  # JOBS=4 on a shared machine
[ "$JOBS" -le 8 ] || JOBS=8
start=$SECONDS

need_install=0
for tool in x86_64-w64-mingw32-g++-posix wine openssl cmake clang-cl-14 lld-link-14 llvm-dlltool-14 llvm-readobj-14 llvm-nm-14; do
    command -v "$tool" >/dev/null || need_install=1
done
[ -x /usr/lib/wine/wine64 ] || need_install=1
# Wine's CNG encrypts through GnuTLS, which Wine's packages only recommend (deviceinfo.exe packs).
dpkg -s libgnutls30:amd64 >/dev/null 2>&1 || need_install=1
if [ "$need_install" = 1 ]; then
    if [ "$(id -u)" != 0 ]; then
        echo "win64.sh: mingw-w64, Wine 64-bit or LLVM tools are missing and this is not root" >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends g++-mingw-w64-x86-64 wine wine64 libgnutls30 \
        clang-14 lld-14 llvm-14 openssl cmake make g++ libgtest-dev libssl-dev >/dev/null
fi

# The build's own Wine prefix, made on first use by cmake/wine-run.sh.
export WINEPREFIX="$PWD/build/win64/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

# The Linux side of the comparison: the dumper against the Linux shared library (the same build
# directory as the 32-bit tier's).
cmake -S . -B build/win-host -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DDEVICEINFO_BUILD_BENCH=OFF -DDEVICEINFO_BUILD_TOOLS=ON >/dev/null
cmake --build build/win-host -j "$JOBS" --target deviceinfo_dump deviceinfo

cmake --preset win64 -DDEVICEINFO_HOST_DUMPER="$PWD/build/win-host/tests/windows/deviceinfo_dump" \
    -DDEVICEINFO_HOST_TOOL="$PWD/build/win-host/tools/deviceinfo"
cmake --build --preset win64 -j "$JOBS"
status=0
ctest --preset win64 -j "$JOBS" || status=$?
echo "win64.sh: finished in $((SECONDS - start)) s"
exit "$status"
