# Compares the dynamic symbols that LIBRARY defines with the expected list.
execute_process(COMMAND nm -D --defined-only -C ${LIBRARY} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(found)
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-f]+ [A-Za-z] (.+)$")
    set(sym "${CMAKE_MATCH_1}")
    if(NOT sym MATCHES "^(DIP|LIBDEVICEINFO)")  # version nodes, if any
      list(APPEND found "${sym}")
    endif()
  endif()
endforeach()
list(SORT found)
set(expected
  "CDeviceInfoParser::CheckFileExists(char const*)"
  "CDeviceInfoParser::ExtractAudioDeviceName[abi:cxx11](char*)"
  "CDeviceInfoParser::FindPnpID[abi:cxx11](char*)"
  "CDeviceInfoParser::GetAllDevicePnpId(char*, int)"
  "CDeviceInfoParser::GetAudioDeviceInfo(char*, char*, char*, int)"
  "CDeviceInfoParser::GetDeviceInfo(char*, char*, char*, int)"
  "CDeviceInfoParser::ReParseDeviceInfo()"
  "CDeviceInfoParser::UpdateDeviceInfo()"
  "CreateInstance"
  "DisposeInstance"
  "GetAllDevicePnpId"
  "GetAudioDeviceInfo"
  "GetDeviceInfo"
  "UpdateDeviceInfo"
  "typeinfo for CDeviceInfoParser"
  "typeinfo name for CDeviceInfoParser"
  "vtable for CDeviceInfoParser")
list(SORT expected)
if(NOT found STREQUAL expected)
  string(REPLACE ";" "\n  " f "${found}")
  string(REPLACE ";" "\n  " e "${expected}")
  message(FATAL_ERROR "exported symbols differ.\nfound:\n  ${f}\nexpected:\n  ${e}")
endif()
message(STATUS "exports as expected: ${found}")
