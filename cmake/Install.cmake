# Installation: the header, the shared library, the deviceinfo tool, a CMake package
# (find_package(DeviceInfoParser) gives DeviceInfoParser::DeviceInfoParser) and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(DEVICEINFO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/DeviceInfoParser)

install(TARGETS DeviceInfoParser EXPORT DeviceInfoParserTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/DeviceInfoParser.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET deviceinfo)
  install(TARGETS deviceinfo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/examples/devices.ini ${PROJECT_BINARY_DIR}/examples/DeviceInfo
    DESTINATION ${CMAKE_INSTALL_DATADIR}/DeviceInfoParser/examples)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/deviceinfo.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_BINARY_DIR}/completion/deviceinfo
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endif()

install(EXPORT DeviceInfoParserTargets
  NAMESPACE DeviceInfoParser::
  FILE DeviceInfoParserTargets.cmake
  DESTINATION ${DEVICEINFO_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/DeviceInfoParserConfig.cmake.in
  ${PROJECT_BINARY_DIR}/DeviceInfoParserConfig.cmake
  INSTALL_DESTINATION ${DEVICEINFO_CMAKE_DIR})
# Same major version: the SONAME changes only with it.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/DeviceInfoParserConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/DeviceInfoParserConfig.cmake
  ${PROJECT_BINARY_DIR}/DeviceInfoParserConfigVersion.cmake
  DESTINATION ${DEVICEINFO_CMAKE_DIR})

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
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
