# The Windows DLL, 32-bit (the drop-in) or 64-bit: MSVC-named exports from the architecture's .def,
# version resource, import library for MSVC-built hosts, and a runtime carried inside so that only
# system DLLs are imported.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(DIP_WINDOWS_ARCH x64)
  set(DIP_DEF_FILE ${PROJECT_SOURCE_DIR}/src/interface/DeviceInfoParser_x64.def)
  set(DIP_DLLTOOL_MACHINE i386:x86-64)
  # GCC's vtable holds its offset and type slots before the first virtual slot, 8 bytes each.
  set(DIP_VIRTUAL_TABLE_ALIAS "DipVirtualTable=_ZTV17CDeviceInfoParser+16")
else()
  set(DIP_WINDOWS_ARCH x86)
  set(DIP_DEF_FILE ${PROJECT_SOURCE_DIR}/src/interface/DeviceInfoParser.def)
  set(DIP_DLLTOOL_MACHINE i386)
  # i386 symbols carry a leading underscore; the two slots are 4 bytes each.
  set(DIP_VIRTUAL_TABLE_ALIAS "_DipVirtualTable=__ZTV17CDeviceInfoParser+8")
endif()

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
  "-Wl,--defsym,${DIP_VIRTUAL_TABLE_ALIAS}"
  "${DIP_DEF_FILE}")

# The zip of the installed tree (cmake/Package.cmake), named with the version and architecture.
set(DIP_WINDOWS_PACKAGE_NAME DeviceInfoParser-${PROJECT_VERSION}-windows-${DIP_WINDOWS_ARCH})

# DeviceInfoParser.lib for hosts linked by MSVC-compatible linkers, from the same .def.
find_program(DIP_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 llvm-dlltool-15 llvm-dlltool-16)
if(DIP_LLVM_DLLTOOL)
  set(DIP_IMPORT_LIB ${CMAKE_BINARY_DIR}/bin/DeviceInfoParser.lib)
  add_custom_command(OUTPUT ${DIP_IMPORT_LIB}
    COMMAND ${DIP_LLVM_DLLTOOL} -m ${DIP_DLLTOOL_MACHINE} -d ${DIP_DEF_FILE} -l ${DIP_IMPORT_LIB}
    DEPENDS ${DIP_DEF_FILE}
    COMMENT "Import library DeviceInfoParser.lib for MSVC-built hosts")
  add_custom_target(DeviceInfoParserImportLib ALL DEPENDS ${DIP_IMPORT_LIB})
  add_dependencies(DeviceInfoParserImportLib DeviceInfoParser)
else()
  message(WARNING "llvm-dlltool not found: no DeviceInfoParser.lib for MSVC-built hosts")
endif()
