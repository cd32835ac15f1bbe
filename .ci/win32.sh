#!/usr/bin/env bash
# The Windows tier: the 32-bit DLL built with mingw-w64, every test program and both hosts run
# under Wine, and the Linux and Windows builds compared over the INI corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}  # JOBS=4 on a shared machine
[ "$JOBS" -le 8 ] || JOBS=8
start=$SECONDS

need_install=0
for tool in i686-w64-mingw32-g++-posix wine openssl cmake clang-cl-14 lld-link-14 llvm-dlltool-14 llvm-readobj-14; do
    command -v "$tool" >/dev/null || need_install=1
done
# The differential's code pages 1251 and 932 need these locales' sources (made by localedef).
[ -f /usr/share/i18n/locales/ja_JP ] && [ -f /usr/share/i18n/locales/ru_RU ] || need_install=1
# Wine's CNG encrypts through GnuTLS, which Wine's packages only recommend (deviceinfo.exe packs).
dpkg -s libgnutls30:i386 >/dev/null 2>&1 || need_install=1
if [ "$need_install" = 1 ]; then
    if [ "$(id -u)" != 0 ]; then
        echo "win32.sh: mingw-w64, Wine or LLVM tools are missing and this is not root" >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    dpkg --add-architecture i386
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends g++-mingw-w64-i686 wine wine32:i386 libgnutls30:i386 \
        clang-14 lld-14 llvm-14 openssl cmake make g++ libgtest-dev libssl-dev locales >/dev/null
fi

# The build's own Wine prefix, made on first use by cmake/wine-run.sh.
export WINEPREFIX="$PWD/build/win32/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

# The Linux side of the comparison: the dumper against the Linux shared library.
cmake -S . -B build/win-host -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DDEVICEINFO_BUILD_BENCH=OFF -DDEVICEINFO_BUILD_TOOLS=ON >/dev/null
cmake --build build/win-host -j "$JOBS" --target deviceinfo_dump deviceinfo

cmake --preset win32 -DDEVICEINFO_HOST_DUMPER="$PWD/build/win-host/tests/windows/deviceinfo_dump" \
    -DDEVICEINFO_HOST_TOOL="$PWD/build/win-host/tools/deviceinfo"
cmake --build --preset win32 -j "$JOBS"
status=0
ctest --preset win32 -j "$JOBS" || status=$?
echo "win32.sh: finished in $((SECONDS - start)) s"
exit "$status"
