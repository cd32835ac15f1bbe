# Installation: the header and the version header, the shared library, the deviceinfo tool, a CMake
# package (find_package(DeviceInfoParser) gives DeviceInfoParser::DeviceInfoParser), a pkg-config
# file, the host examples and the docs.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(DEVICEINFO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/DeviceInfoParser)

# Three components, one per package (cmake/Package.cmake): runtime (the library itself),
# development (what building a host needs) and tool (deviceinfo and what comes with it).
install(TARGETS DeviceInfoParser EXPORT DeviceInfoParserTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/DeviceInfoParser.h
  ${PROJECT_BINARY_DIR}/generated/DeviceInfoParserVersion.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/windows.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT development)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/host
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT development)
if(TARGET deviceinfo AND WIN32)
  # deviceinfo.exe beside the DLL, its manual beside it.
  install(TARGETS deviceinfo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
  install(FILES ${PROJECT_BINARY_DIR}/doc/deviceinfo.txt DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/devices.ini ${PROJECT_BINARY_DIR}/examples/DeviceInfo
    DESTINATION ${CMAKE_INSTALL_DATADIR}/DeviceInfoParser/examples COMPONENT tool)
elseif(TARGET deviceinfo)
  install(TARGETS deviceinfo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/devices.ini ${PROJECT_BINARY_DIR}/examples/DeviceInfo
    DESTINATION ${CMAKE_INSTALL_DATADIR}/DeviceInfoParser/examples COMPONENT tool)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/deviceinfo.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT tool)
  install(FILES ${PROJECT_BINARY_DIR}/completion/deviceinfo
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT tool)
endif()

if(WIN32)
  # Beside MinGW's libDeviceInfoParser.dll.a: the import library for MSVC-compatible linkers and
  # the module-definition file both are made from (cmake/Windows.cmake names them).
  if(DIP_IMPORT_LIB)
    install(FILES ${DIP_IMPORT_LIB} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
  endif()
  install(FILES ${DIP_DEF_FILE} DESTINATION ${CMAKE_INSTALL_LIBDIR} RENAME DeviceInfoParser.def
    COMPONENT development)
endif()

install(EXPORT DeviceInfoParserTargets
  NAMESPACE DeviceInfoParser::
  FILE DeviceInfoParserTargets.cmake
  DESTINATION ${DEVICEINFO_CMAKE_DIR} COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/DeviceInfoParserConfig.cmake.in
  ${PROJECT_BINARY_DIR}/DeviceInfoParserConfig.cmake
  INSTALL_DESTINATION ${DEVICEINFO_CMAKE_DIR})
# Same major version: the SONAME changes only with it.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/DeviceInfoParserConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/DeviceInfoParserConfig.cmake
  ${PROJECT_BINARY_DIR}/DeviceInfoParserConfigVersion.cmake
  DESTINATION ${DEVICEINFO_CMAKE_DIR} COMPONENT development)

# pkg-config paths relative to the file itself, so an installed tree can be moved.
file(RELATIVE_PATH DEVICEINFO_PC_TO_PREFIX
  ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" DEVICEINFO_PC_TO_PREFIX "${DEVICEINFO_PC_TO_PREFIX}")
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(DEVICEINFO_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  set(DEVICEINFO_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(DEVICEINFO_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(DEVICEINFO_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/DeviceInfoParser.pc.in
  ${PROJECT_BINARY_DIR}/DeviceInfoParser.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/DeviceInfoParser.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
