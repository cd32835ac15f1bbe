#!/usr/bin/env bash
# A Windows tier: the DLL of one architecture built with mingw-w64, every test program and the
# hosts run under Wine, and the Linux and Windows builds compared over the INI corpus.
#   .ci/windows.sh win32   the 32-bit drop-in DLL, under Wine's 32-bit loader
#   .ci/windows.sh win64   the x64 DLL, under Wine's 64-bit loader
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-}
JOBS=${JOBS:-$(nproc)}  # JOBS=4 on a shared machine
[ "$JOBS" -le 8 ] || JOBS=8
start=$SECONDS

need_install=0
case "$preset" in
win32)
    tools="i686-w64-mingw32-g++-posix"
    packages="g++-mingw-w64-i686 wine wine32:i386 libgnutls30:i386 locales"
    # The differential's code pages 1251 and 932 need these locales' sources (made by localedef).
    [ -f /usr/share/i18n/locales/ja_JP ] && [ -f /usr/share/i18n/locales/ru_RU ] || need_install=1
    gnutls=libgnutls30:i386
    ;;
win64)
    tools="x86_64-w64-mingw32-g++-posix llvm-nm-14"
    packages="g++-mingw-w64-x86-64 wine wine64 libgnutls30"
    [ -x /usr/lib/wine/wine64 ] || need_install=1
    gnutls=libgnutls30:amd64
    ;;
*)
    echo "usage: $0 win32|win64" >&2
    exit 2
    ;;
esac
for tool in $tools wine openssl cmake clang-cl-14 lld-link-14 llvm-dlltool-14 llvm-readobj-14; do
    command -v "$tool" >/dev/null || need_install=1
done
# Wine's CNG encrypts through GnuTLS, which Wine's packages only recommend (deviceinfo.exe packs).
dpkg -s "$gnutls" >/dev/null 2>&1 || need_install=1
if [ "$need_install" = 1 ]; then
    if [ "$(id -u)" != 0 ]; then
        echo "$preset: mingw-w64, Wine or LLVM tools are missing and this is not root" >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    [ "$preset" = win32 ] && dpkg --add-architecture i386
    apt-get update -qq
    # shellcheck disable=SC2086
    apt-get install -y -qq --no-install-recommends $packages \
        clang-14 lld-14 llvm-14 openssl cmake make g++ libgtest-dev libssl-dev >/dev/null
fi

# The build's own Wine prefix, made on first use by cmake/wine-run.sh.
export WINEPREFIX="$PWD/build/$preset/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

# The Linux side of the comparison: the dumper and the tool against the Linux shared library (one
# build directory for both architectures).
cmake -S . -B build/win-host -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DDEVICEINFO_BUILD_BENCH=OFF -DDEVICEINFO_BUILD_TOOLS=ON >/dev/null
cmake --build build/win-host -j "$JOBS" --target deviceinfo_dump deviceinfo

cmake --preset "$preset" -DDEVICEINFO_HOST_DUMPER="$PWD/build/win-host/tests/windows/deviceinfo_dump" \
    -DDEVICEINFO_HOST_TOOL="$PWD/build/win-host/tools/deviceinfo"
cmake --build --preset "$preset" -j "$JOBS"
status=0
ctest --preset "$preset" -j "$JOBS" || status=$?
echo "$preset: finished in $((SECONDS - start)) s"
exit "$status"
