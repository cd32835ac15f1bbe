# Shared part of the mingw-w64 cross builds; the toolchain files of the two architectures set
# CMAKE_SYSTEM_PROCESSOR and DIP_MINGW_PREFIX, then include this. Programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)

# The posix thread model: std::thread and std::mutex, used by GoogleTest and the concurrency
# tests, exist only there. Everything links -static, so no winpthread DLL is imported.
set(CMAKE_C_COMPILER ${DIP_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DIP_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${DIP_MINGW_PREFIX}-windres)
set(CMAKE_AR ${DIP_MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${DIP_MINGW_PREFIX}-ranlib CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${DIP_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs carry their runtime inside: no libstdc++, libgcc or winpthread DLL beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs, and GoogleTest's discovery at build time, run under Wine in the build's own
# prefix (created on first use). Wine runs a 64-bit program in its 64-bit loader.
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh;${CMAKE_BINARY_DIR}/wineprefix")
