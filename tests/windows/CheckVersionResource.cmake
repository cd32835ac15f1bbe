# Reads the version resource back out of the DLL and checks its numbers and names.
# cmake -DWINDRES=windres -DLIBRARY=DeviceInfoParser.dll -P CheckVersionResource.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${WINDRES} -i ${LIBRARY} -O rc OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${WINDRES} cannot read the resources of ${LIBRARY}")
endif()
set(required
  "\n1 VERSIONINFO\n"
  "\n FILEVERSION 2, 0, 0, 16\n"
  "\n PRODUCTVERSION 2, 0, 0, 16\n"
  "\n FILETYPE 0x2\n"
  "BLOCK \"040904b0\""
  "VALUE \"FileVersion\", \"2.0.0.16\"\n"
  "VALUE \"ProductVersion\", \"2.0.0.16\"\n"
  "VALUE \"InternalName\", \"DeviceInfoParser.dll\"\n"
  "VALUE \"OriginalFilename\", \"DeviceInfoParser.dll\"\n"
  "VALUE \"Translation\", 0x409, 1200\n")
string(REPLACE "\r" "" out "${out}")
foreach(line IN LISTS required)
  string(FIND "${out}" "${line}" pos)
  if(pos EQUAL -1)
    message(FATAL_ERROR "the version resource lacks \"${line}\":\n${out}")
  endif()
endforeach()
message(STATUS "version resource as expected")
