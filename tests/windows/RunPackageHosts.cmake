# The Windows archive as a host developer gets it: cpack makes the zip, which is unpacked and
# checked, then hosts are built against the unpacked tree only and run under Wine:
# - the MSVC-ABI C++ host (its object from the build), linked by lld-link against the zip's
#   DeviceInfoParser.lib, and again against an import library made from the zip's .def;
# - a C host compiled by clang-cl /TC from the zip's header, linked against the zip's .lib;
# - the example C host (-std=c99 -pedantic) and C++ host, built by MinGW against the zip's
#   header and libDeviceInfoParser.dll.a, warnings as errors.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE nResult OUTPUT_VARIABLE strOut ERROR_VARIABLE strErr)
  if(NOT nResult EQUAL 0)
    message(FATAL_ERROR "failed (${nResult}): ${ARGN}\n${strOut}\n${strErr}")
  endif()
  set(RUN_OUTPUT "${strOut}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
run(${CPACK} -G ZIP --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR}/cpack)
set(ZIP ${WORK_DIR}/cpack/${PACKAGE_NAME}.zip)
if(NOT EXISTS ${ZIP})
  file(GLOB vecMade ${WORK_DIR}/cpack/*.zip)
  message(FATAL_ERROR "no ${PACKAGE_NAME}.zip; made: ${vecMade}")
endif()
file(ARCHIVE_EXTRACT INPUT ${ZIP} DESTINATION ${WORK_DIR}/unpacked)
set(TREE ${WORK_DIR}/unpacked/${PACKAGE_NAME})
foreach(strFile bin/DeviceInfoParser.dll lib/DeviceInfoParser.lib lib/libDeviceInfoParser.dll.a
        lib/DeviceInfoParser.def include/DeviceInfoParser.h include/DeviceInfoParserVersion.h
        share/doc/DeviceInfoParser/README.md share/doc/DeviceInfoParser/windows.md
        share/doc/DeviceInfoParser/examples/host/host.c)
  if(NOT EXISTS ${TREE}/${strFile})
    message(FATAL_ERROR "not in ${PACKAGE_NAME}.zip: ${strFile}")
  endif()
endforeach()

# Each host runs in a directory of its own with the zip's DLL beside it and the hosts' DeviceInfo.
function(expect_host strWhat strExe strExpected)
  get_filename_component(strName ${strExe} NAME_WE)
  set(strDir ${WORK_DIR}/run-${strName})
  file(MAKE_DIRECTORY ${strDir})
  file(COPY ${strExe} ${TREE}/bin/DeviceInfoParser.dll DESTINATION ${strDir})
  file(COPY_FILE ${FIXTURE} ${strDir}/HostDeviceInfo)
  file(COPY_FILE ${FIXTURE} ${strDir}/DeviceInfo)
  get_filename_component(strExeName ${strExe} NAME)
  execute_process(COMMAND ${WINE_RUN} ${WINE_PREFIX} ${strDir}/${strExeName} ${ARGN}
    WORKING_DIRECTORY ${strDir} RESULT_VARIABLE nResult OUTPUT_VARIABLE strOut ERROR_VARIABLE strErr)
  string(REPLACE "\r" "" strOut "${strOut}")
  if(NOT nResult EQUAL 0 OR NOT strOut MATCHES "${strExpected}")
    message(FATAL_ERROR "${strWhat}: exit ${nResult}, output\n${strOut}\nerrors\n${strErr}\nexpected\n${strExpected}")
  endif()
  message(STATUS "${strWhat}: passed")
endfunction()

# 1. The MSVC-ABI C++ host against the zip's .lib, and against a .lib made from the zip's .def.
run(${LLD_LINK} /nologo /entry:HostEntry /subsystem:console /nodefaultlib
    /out:${WORK_DIR}/HostMsvcZip.exe ${HOST_MSVC_OBJ} ${TREE}/lib/DeviceInfoParser.lib ${KERNEL32_LIB})
expect_host("MSVC-ABI C++ host, zip's .lib" ${WORK_DIR}/HostMsvcZip.exe "PASS")
run(${DLLTOOL} -m ${DLLTOOL_MACHINE} -d ${TREE}/lib/DeviceInfoParser.def -l ${WORK_DIR}/FromDef.lib)
run(${LLD_LINK} /nologo /entry:HostEntry /subsystem:console /nodefaultlib
    /out:${WORK_DIR}/HostMsvcDef.exe ${HOST_MSVC_OBJ} ${WORK_DIR}/FromDef.lib ${KERNEL32_LIB})
expect_host("MSVC-ABI C++ host, .lib from the zip's .def" ${WORK_DIR}/HostMsvcDef.exe "PASS")

# 2. A C host compiled by clang-cl as C.
run(${CLANG_CL} --target=${CLANG_TARGET} /TC /c /O2 /W4 /WX /GS- /Zl
    /I${TREE}/include /Fo${WORK_DIR}/HostMsvcC.obj -- ${SOURCE_DIR}/tests/windows/HostMsvcC.c)
run(${LLD_LINK} /nologo /entry:HostEntry /subsystem:console /nodefaultlib
    /out:${WORK_DIR}/HostMsvcC.exe ${WORK_DIR}/HostMsvcC.obj ${TREE}/lib/DeviceInfoParser.lib ${KERNEL32_LIB})
expect_host("clang-cl /TC C host" ${WORK_DIR}/HostMsvcC.exe "^DeviceInfoParser ${VERSION}\nPASS\n$")

# 3. The example hosts, built by MinGW against the unpacked tree.
set(vecArgs "\\\\?\\usb#vid_abcd&pid_1234&mi_00#7&2b3c4d5e&0&0000" Width "Line (2- Some Capture Device)")
set(strExpected "^DeviceInfoParser ${VERSION}\nids: VEN_1234&DEV_5678&SUBSYS_9ABC1234,VID_ABCD&PID_1234,\nWidth: 1920\nWidth of the endpoint: 1920\n$")
set(vecStrict -Wall -Wextra -Werror -pedantic)
set(strExamples ${TREE}/share/doc/DeviceInfoParser/examples/host)
run(${MINGW_CC} -std=c99 ${vecStrict} -I${TREE}/include ${strExamples}/host.c
    -L${TREE}/lib -lDeviceInfoParser -o ${WORK_DIR}/host_c.exe)
expect_host("MinGW C host" ${WORK_DIR}/host_c.exe "${strExpected}" ${vecArgs})
# DEVICEINFO_DEBUG from the zip's DLL: to the debugger output (Wine's debugstr channel shows it)
# and to standard error.
find_program(WINE wine REQUIRED)
file(MAKE_DIRECTORY ${WORK_DIR}/empty)
file(COPY ${WORK_DIR}/host_c.exe ${TREE}/bin/DeviceInfoParser.dll DESTINATION ${WORK_DIR}/empty)
execute_process(COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${WINE_PREFIX} WINEDEBUG=-all,+debugstr
    DEVICEINFO_DEBUG=1 ${WINE} ${WORK_DIR}/empty/host_c.exe
  WORKING_DIRECTORY ${WORK_DIR}/empty RESULT_VARIABLE nResult OUTPUT_VARIABLE strOut ERROR_VARIABLE strErr)
if(NOT strErr MATCHES "OutputDebugStringA \"DeviceInfoParser: refresh: tried [^\n]*not-found" OR
   NOT strErr MATCHES "(^|\n)DeviceInfoParser: refresh: tried [^\n]*not-found")
  message(FATAL_ERROR "DEVICEINFO_DEBUG=1: exit ${nResult}, errors\n${strErr}")
endif()
message(STATUS "DEVICEINFO_DEBUG through OutputDebugStringA and standard error: passed")
run(${MINGW_CXX} -std=c++17 ${vecStrict} -I${TREE}/include ${strExamples}/host.cpp
    -L${TREE}/lib -lDeviceInfoParser -static -o ${WORK_DIR}/host_cpp.exe)
expect_host("MinGW C++ host" ${WORK_DIR}/host_cpp.exe "${strExpected}" ${vecArgs})
file(REMOVE_RECURSE ${WORK_DIR})
