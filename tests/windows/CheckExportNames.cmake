# The DLL's names of the class members (ordinals 1 to 12) against the names Microsoft's compiler
# gives the members as include/DeviceInfoParser.h declares them: clang-cl compiles ExportNames.cpp
# for the DLL's architecture and the object's symbols are read back.
# cmake -DCLANG_CL=clang-cl -DTARGET=x86_64-pc-windows-msvc -DNM=llvm-nm -DREADOBJ=llvm-readobj
#       -DSOURCE_DIR=<top of the tree> -DWORK=<scratch dir> -DLIBRARY=DeviceInfoParser.dll
#       -P CheckExportNames.cmake
cmake_minimum_required(VERSION 3.25)
set(here ${SOURCE_DIR}/tests/windows)
file(MAKE_DIRECTORY ${WORK})
# -fms-compatibility-version=18: no implicit move members, as the DLL has none.
execute_process(COMMAND ${CLANG_CL} --target=${TARGET} -fms-compatibility-version=18 /std:c++17
                        /c /Od /Ob0 /GR- /X /W4 /WX /DDEVICEINFOPARSER_BUILD
                        /I${here}/msvc-stub /I${SOURCE_DIR}/include
                        /Fo${WORK}/ExportNames.obj -- ${here}/ExportNames.cpp
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "clang-cl cannot compile ExportNames.cpp:\n${out}${err}")
endif()
execute_process(COMMAND ${NM} --just-symbol-name ${WORK}/ExportNames.obj
                RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} cannot read ExportNames.obj")
endif()
string(REPLACE "\n" ";" symbols "${out}")
set(derived)
foreach(symbol IN LISTS symbols)
  # Members: constructors (??0), assignment (??4), the table (??_7) and named operations.
  if(symbol MATCHES "^\\?(\\?[04]|\\?_7|[A-Za-z]+@)CDeviceInfoParser@@")
    list(APPEND derived "${symbol}")
  endif()
endforeach()
list(REMOVE_DUPLICATES derived)
list(SORT derived)

execute_process(COMMAND ${READOBJ} --coff-exports ${LIBRARY} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READOBJ} --coff-exports failed on ${LIBRARY}")
endif()
set(exported)
string(REGEX MATCHALL "Ordinal: [0-9]+[^\n]*\n[^\n]*Name: [^\n]+" entries "${out}")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "Ordinal: ([0-9]+)[^\n]*\n[^\n]*Name: ([^\n]+)" "\\1;\\2" entry "${entry}")
  list(GET entry 0 ordinal)
  list(GET entry 1 name)
  if(ordinal LESS_EQUAL 12)
    list(APPEND exported "${name}")
  endif()
endforeach()

list(LENGTH derived count)
if(NOT count EQUAL 12 OR NOT derived STREQUAL exported)
  string(REPLACE ";" "\n  " d "${derived}")
  string(REPLACE ";" "\n  " e "${exported}")
  message(FATAL_ERROR "the DLL's member names are not the header's.\nfrom the header (${TARGET}):\n  ${d}\nexported, ordinals 1 to 12:\n  ${e}")
endif()
message(STATUS "the 12 member names match the header's for ${TARGET}")
