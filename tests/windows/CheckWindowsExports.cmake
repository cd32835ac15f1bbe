# Reads back the export directory of the DLL (names and ordinals) and the DLLs it imports.
# cmake -DREADOBJ=llvm-readobj [-DOBJDUMP=objdump] [-DARCH=x86|x64] -DLIBRARY=DeviceInfoParser.dll
#       -P CheckWindowsExports.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT ARCH)
  set(ARCH x86)
endif()
execute_process(COMMAND ${READOBJ} --coff-exports ${LIBRARY} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READOBJ} --coff-exports failed on ${LIBRARY}")
endif()
set(formats x86 "COFF-i386" x64 "COFF-x86-64")
list(FIND formats ${ARCH} index)
math(EXPR index "${index} + 1")
list(GET formats ${index} format)
if(NOT out MATCHES "\nFormat: ${format}\n")
  message(FATAL_ERROR "${LIBRARY} is not a ${ARCH} DLL (${format}):\n${out}")
endif()
set(found)
string(REGEX MATCHALL "Ordinal: [0-9]+[^\n]*\n[^\n]*Name: [^\n]+" entries "${out}")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "Ordinal: ([0-9]+)[^\n]*\n[^\n]*Name: ([^\n]+)" "\\1 \\2" entry "${entry}")
  list(APPEND found "${entry}")
endforeach()
# The names Microsoft's compiler gives the class members (clang-cl --target=i686-pc-windows-msvc,
# or x86_64-pc-windows-msvc, with -fms-compatibility-version=18; ExportNamesFromHeader.cmake
# derives them from the public header), then the plain functions.
if(ARCH STREQUAL "x64")
  set(expected
    "1 ??0CDeviceInfoParser@@QEAA@AEBV0@@Z"
    "2 ??0CDeviceInfoParser@@QEAA@XZ"
    "3 ??4CDeviceInfoParser@@QEAAAEAV0@AEBV0@@Z"
    "4 ??_7CDeviceInfoParser@@6B@"
    "5 ?CheckFileExists@CDeviceInfoParser@@AEAA_NPEBD@Z"
    "6 ?ExtractAudioDeviceName@CDeviceInfoParser@@AEAA?AV?$basic_string@DU?$char_traits@D@std@@V?$allocator@D@2@@std@@PEAD@Z"
    "7 ?FindPnpID@CDeviceInfoParser@@AEAA?AV?$basic_string@DU?$char_traits@D@std@@V?$allocator@D@2@@std@@PEAD@Z"
    "8 ?GetAllDevicePnpId@CDeviceInfoParser@@UEAA_NPEADH@Z"
    "9 ?GetAudioDeviceInfo@CDeviceInfoParser@@UEAA_NPEAD00H@Z"
    "10 ?GetDeviceInfo@CDeviceInfoParser@@UEAA_NPEAD00H@Z"
    "11 ?ReParseDeviceInfo@CDeviceInfoParser@@AEAA_NXZ"
    "12 ?UpdateDeviceInfo@CDeviceInfoParser@@UEAA_NXZ")
else()
  set(expected
  "1 ??0CDeviceInfoParser@@QAE@ABV0@@Z"
  "2 ??0CDeviceInfoParser@@QAE@XZ"
  "3 ??4CDeviceInfoParser@@QAEAAV0@ABV0@@Z"
  "4 ??_7CDeviceInfoParser@@6B@"
  "5 ?CheckFileExists@CDeviceInfoParser@@AAE_NPBD@Z"
  "6 ?ExtractAudioDeviceName@CDeviceInfoParser@@AAE?AV?$basic_string@DU?$char_traits@D@std@@V?$allocator@D@2@@std@@PAD@Z"
  "7 ?FindPnpID@CDeviceInfoParser@@AAE?AV?$basic_string@DU?$char_traits@D@std@@V?$allocator@D@2@@std@@PAD@Z"
  "8 ?GetAllDevicePnpId@CDeviceInfoParser@@UAE_NPADH@Z"
  "9 ?GetAudioDeviceInfo@CDeviceInfoParser@@UAE_NPAD00H@Z"
  "10 ?GetDeviceInfo@CDeviceInfoParser@@UAE_NPAD00H@Z"
  "11 ?ReParseDeviceInfo@CDeviceInfoParser@@AAE_NXZ"
  "12 ?UpdateDeviceInfo@CDeviceInfoParser@@UAE_NXZ")
endif()
list(APPEND expected
  "13 CreateInstance"
  "14 DisposeInstance"
  "15 GetAllDevicePnpId"
  "16 GetAudioDeviceInfo"
  "17 GetDeviceInfo"
  "18 UpdateDeviceInfo")
if(NOT found STREQUAL expected)
  string(REPLACE ";" "\n  " f "${found}")
  string(REPLACE ";" "\n  " e "${expected}")
  message(FATAL_ERROR "export directory differs.\nfound:\n  ${f}\nexpected:\n  ${e}")
endif()
get_filename_component(file_name ${LIBRARY} NAME)
if(NOT file_name STREQUAL "DeviceInfoParser.dll")
  message(FATAL_ERROR "the library is called ${file_name}, not DeviceInfoParser.dll")
endif()
if(OBJDUMP)
  execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "\nName[ \t]+[0-9a-f]+ DeviceInfoParser[.]dll\n")
    message(FATAL_ERROR "the export directory does not name DeviceInfoParser.dll")
  endif()
endif()

# A drop-in imports system DLLs only: no compiler runtime of its own.
execute_process(COMMAND ${READOBJ} --coff-imports ${LIBRARY} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READOBJ} --coff-imports failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "Name: [^\n]+\\.dll" names "${out}")
set(imports)
foreach(name IN LISTS names)
  string(REPLACE "Name: " "" name "${name}")
  string(TOUPPER "${name}" name)
  list(APPEND imports "${name}")
endforeach()
if(NOT imports)
  message(FATAL_ERROR "no imports read from ${LIBRARY}:\n${out}")
endif()
set(system KERNEL32.DLL MSVCRT.DLL)
foreach(name IN LISTS imports)
  if(NOT name IN_LIST system)
    message(FATAL_ERROR "${LIBRARY} imports ${name}; only ${system} may be imported")
  endif()
endforeach()
# The decrypted text never reaches a file: the system's profile functions, file writing and
# named objects for taking turns are not even imported.
foreach(symbol GetPrivateProfileSectionA GetPrivateProfileSectionNamesA GetPrivateProfileStringA
               WriteFile CreateFileA CreateFileW CreateMutexA CreateMutexW)
  if(out MATCHES "Symbol: ${symbol} ")
    message(FATAL_ERROR "${LIBRARY} imports ${symbol}")
  endif()
endforeach()
message(STATUS "exports as expected; imports: ${imports}")
