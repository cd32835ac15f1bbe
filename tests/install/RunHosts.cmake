# Installs the build tree into WORK_DIR/prefix, checks what landed, then builds the example hosts
# against it (find_package, and pkg-config with -std=c99 -pedantic), warnings as errors, and runs
# them and the Python ctypes host on the example DeviceInfo.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE nResult OUTPUT_VARIABLE strOut ERROR_VARIABLE strErr)
  if(NOT nResult EQUAL 0)
    message(FATAL_ERROR "failed (${nResult}): ${ARGN}\n${strOut}\n${strErr}")
  endif()
  set(RUN_OUTPUT "${strOut}" PARENT_SCOPE)
endfunction()

set(PREFIX ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/run)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})

# What a host developer expects to find.
foreach(strFile include/DeviceInfoParser.h include/DeviceInfoParserVersion.h bin/deviceinfo
        share/man/man1/deviceinfo.1 share/bash-completion/completions/deviceinfo
        share/DeviceInfoParser/examples/devices.ini share/DeviceInfoParser/examples/DeviceInfo
        share/doc/DeviceInfoParser/README.md share/doc/DeviceInfoParser/examples/host/host.c
        share/doc/DeviceInfoParser/examples/host/host.cpp
        share/doc/DeviceInfoParser/examples/host/host.py
        share/doc/DeviceInfoParser/examples/host/CMakeLists.txt)
  if(NOT EXISTS ${PREFIX}/${strFile})
    message(FATAL_ERROR "not installed: ${strFile}")
  endif()
endforeach()
# No installed file bears the name under which the library stages its plain text on Windows.
file(GLOB_RECURSE vecStaging ${PREFIX}/*DeviceInfo.ini)
if(vecStaging)
  message(FATAL_ERROR "installed under the library's staging name: ${vecStaging}")
endif()
file(GLOB_RECURSE vecLibrary ${PREFIX}/*/libDeviceInfoParser.so.${VERSION})
file(GLOB_RECURSE vecConfig ${PREFIX}/*/DeviceInfoParserConfig.cmake)
file(GLOB_RECURSE vecPc ${PREFIX}/*/DeviceInfoParser.pc)
if(NOT vecLibrary OR NOT vecConfig OR NOT vecPc)
  message(FATAL_ERROR "missing: library '${vecLibrary}', package '${vecConfig}', pkg-config '${vecPc}'")
endif()
get_filename_component(LIBDIR ${vecLibrary} DIRECTORY)
string(REGEX MATCH "^[0-9]+" strMajor ${VERSION})
foreach(strLink libDeviceInfoParser.so libDeviceInfoParser.so.${strMajor})
  if(NOT EXISTS ${LIBDIR}/${strLink})
    message(FATAL_ERROR "missing link ${strLink} in ${LIBDIR}")
  endif()
endforeach()
find_program(READELF readelf)
if(READELF)
  run(${READELF} -d ${vecLibrary})
  if(NOT RUN_OUTPUT MATCHES "SONAME\\) +Library soname: \\[libDeviceInfoParser\\.so\\.${strMajor}\\]")
    message(FATAL_ERROR "wrong SONAME:\n${RUN_OUTPUT}")
  endif()
endif()
run(${PREFIX}/bin/deviceinfo --version)
if(NOT RUN_OUTPUT STREQUAL "deviceinfo ${VERSION}\n")
  message(FATAL_ERROR "installed tool reports '${RUN_OUTPUT}'")
endif()
# The version header's numbers are project()'s.
file(READ ${PREFIX}/include/DeviceInfoParserVersion.h strVersionHeader)
string(REPLACE "." ";" vecVersion ${VERSION})
list(GET vecVersion 0 nMajor)
list(GET vecVersion 1 nMinor)
list(GET vecVersion 2 nPatch)
list(GET vecVersion 3 nBuild)
foreach(strPart "MAJOR ${nMajor}" "MINOR ${nMinor}" "PATCH ${nPatch}" "BUILD ${nBuild}")
  if(NOT strVersionHeader MATCHES "#define DEVICEINFOPARSER_VERSION_${strPart}\n")
    message(FATAL_ERROR "version header lacks DEVICEINFOPARSER_VERSION_${strPart}:\n${strVersionHeader}")
  endif()
endforeach()

# The hosts' questions and the answers the example gives.
set(vecArgs "\\\\?\\usb#vid_2e4a&pid_0c45&mi_00#6&1a2b3c4d&0&0000" FriendlyName
    "Microphone (2- StreamLink HDMI Capture)")
set(EXPECTED_ANSWERS "ids: VEN_1B7C&DEV_0410&SUBSYS_00011B7C,VEN_1B7C&DEV_0520&SUBSYS_00021B7C,VID_2E4A&PID_0C31,VID_2E4A&PID_0C45,VID_31F0&PID_7A02,
FriendlyName: Lumacast Cam 4K
FriendlyName of the endpoint: Orbix StreamLink HDMI
")
set(EXPECTED "DeviceInfoParser ${VERSION}\n${EXPECTED_ANSWERS}")
file(COPY_FILE ${EXAMPLE} ${WORK_DIR}/run/DeviceInfo)
set(strSanitize "")
if(SANITIZE)
  set(strSanitize "-fsanitize=${SANITIZE}")
endif()
set(strStrict "-Wall -Wextra -Werror -pedantic ${strSanitize}")

function(expect_host strWhat strExpected)
  execute_process(COMMAND ${ARGN} ${vecArgs} WORKING_DIRECTORY ${WORK_DIR}/run
    RESULT_VARIABLE nResult OUTPUT_VARIABLE strOut ERROR_VARIABLE strErr)
  if(NOT nResult EQUAL 0 OR NOT strOut STREQUAL strExpected OR NOT strErr STREQUAL "")
    message(FATAL_ERROR "${strWhat}: exit ${nResult}, output\n${strOut}\nerrors\n${strErr}\nexpected\n${strExpected}")
  endif()
endfunction()

# 1. find_package(DeviceInfoParser): the examples' own CMakeLists.txt.
run(${CMAKE_COMMAND} -S ${HOSTS_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${PREFIX}
    "-DCMAKE_C_FLAGS=${strStrict}" "-DCMAKE_CXX_FLAGS=${strStrict}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
expect_host("C host (CMake)" "${EXPECTED}" ${WORK_DIR}/build/host)
expect_host("C++ host (CMake)" "${EXPECTED}" ${WORK_DIR}/build/host_cpp)

# 2. pkg-config, the C host as C99 and the C++ host.
if(NOT PKG_CONFIG)
  message(FATAL_ERROR "pkg-config is not installed")
endif()
get_filename_component(PC_DIR ${vecPc} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${PC_DIR})
run(${PKG_CONFIG} --modversion DeviceInfoParser)
if(NOT RUN_OUTPUT STREQUAL "${VERSION}\n")
  message(FATAL_ERROR "pkg-config reports version '${RUN_OUTPUT}'")
endif()
run(${PKG_CONFIG} --cflags --libs DeviceInfoParser)
separate_arguments(vecPcFlags UNIX_COMMAND "${RUN_OUTPUT}")
separate_arguments(vecStrict UNIX_COMMAND "${strStrict}")
run(${CC} -std=c99 ${vecStrict} ${HOSTS_DIR}/host.c ${vecPcFlags} -o ${WORK_DIR}/host-pc)
run(${CXX} -std=c++17 ${vecStrict} ${HOSTS_DIR}/host.cpp ${vecPcFlags} -o ${WORK_DIR}/host-cpp-pc)
set(ENV{LD_LIBRARY_PATH} ${LIBDIR})
expect_host("C host (pkg-config)" "${EXPECTED}" ${WORK_DIR}/host-pc)
expect_host("C++ host (pkg-config)" "${EXPECTED}" ${WORK_DIR}/host-cpp-pc)

# 3. Python's ctypes; an interpreter cannot load a library built with sanitizers.
if(NOT SANITIZE)
  if(NOT PYTHON)
    message(FATAL_ERROR "python3 is not installed")
  endif()
  expect_host("Python host" "${EXPECTED_ANSWERS}" ${PYTHON} ${HOSTS_DIR}/host.py
    --library ${LIBDIR}/libDeviceInfoParser.so.${strMajor})
endif()
file(REMOVE_RECURSE ${WORK_DIR})
