# The drop-in 32-bit DLL: MSVC-named exports from the .def, version resource, import library
# for MSVC-built hosts, and a runtime carried inside so that only system DLLs are imported.
set(DIP_DEF_FILE ${PROJECT_SOURCE_DIR}/src/interface/DeviceInfoParser.def)

# Programs and the DLL side by side, so that test programs and hosts find the DLL.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

target_sources(DeviceInfoParser PRIVATE
  ${PROJECT_SOURCE_DIR}/src/interface/DllMain_win32.cpp
  ${PROJECT_SOURCE_DIR}/src/interface/DeviceInfoParser.rc)
# The resource compiler finds the generated version header through the objects' include paths.
target_compile_definitions(DeviceInfoParser PRIVATE DEVICEINFOPARSER_BUILD)
set_target_properties(DeviceInfoParser PROPERTIES
  PREFIX ""
  OUTPUT_NAME DeviceInfoParser
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin
  LINK_DEPENDS ${DIP_DEF_FILE})
target_link_options(DeviceInfoParser PRIVATE -static)
# A .def cannot add an offset: the exported table is GCC's vtable past its offset and type slots.
# Both go after the objects on the link line, or ld finds the alias undefined.
target_link_libraries(DeviceInfoParser PRIVATE
  "-Wl,--defsym,_DipVirtualTable=__ZTV17CDeviceInfoParser+8"
  "${DIP_DEF_FILE}")

# DeviceInfoParser.lib for hosts linked by MSVC-compatible linkers, from the same .def.
find_program(DIP_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 llvm-dlltool-15 llvm-dlltool-16)
if(DIP_LLVM_DLLTOOL)
  set(DIP_IMPORT_LIB ${CMAKE_BINARY_DIR}/bin/DeviceInfoParser.lib)
  add_custom_command(OUTPUT ${DIP_IMPORT_LIB}
    COMMAND ${DIP_LLVM_DLLTOOL} -m i386 -d ${DIP_DEF_FILE} -l ${DIP_IMPORT_LIB}
    DEPENDS ${DIP_DEF_FILE}
    COMMENT "Import library DeviceInfoParser.lib for MSVC-built hosts")
  add_custom_target(DeviceInfoParserImportLib ALL DEPENDS ${DIP_IMPORT_LIB})
  add_dependencies(DeviceInfoParserImportLib DeviceInfoParser)
else()
  message(WARNING "llvm-dlltool not found: no DeviceInfoParser.lib for MSVC-built hosts")
endif()
