# Packages of the installed tree, made by cpack in the build directory:
# - Windows: a zip of the whole tree, DeviceInfoParser-<version>-windows-<x86|x64>.zip.
# - Linux: `cpack -G DEB`, configured with -DCMAKE_INSTALL_PREFIX=/usr, makes three Debian packages
#   from the install components: libdeviceinfoparser<major> (runtime: the library by its
#   SONAME), libdeviceinfoparser-dev (development: header, version header, .so link, CMake
#   package, pkg-config file, docs and host examples) and deviceinfo (tool: the tool, its manual
#   page, completion and example).
set(CPACK_PACKAGE_NAME DeviceInfoParser)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "DeviceInfoParser maintainers <maintainers@deviceinfoparser.invalid>")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES OFF)

if(WIN32)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
      "Per-device settings of capture devices, read from the encrypted DeviceInfo file")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${DIP_WINDOWS_PACKAGE_NAME})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL runtime development tool)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The runtime package's shlibs file ties hosts built against it to this version or a later one.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  set(DIP_DEB_RUNTIME libdeviceinfoparser${PROJECT_VERSION_MAJOR})

  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${DIP_DEB_RUNTIME})
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
      "Per-device settings of capture devices: the shared library\nThe library decrypts the settings file DeviceInfo and answers a host's questions about a device's settings by device path or audio endpoint name.")

  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libdeviceinfoparser-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${DIP_DEB_RUNTIME} (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
      "Per-device settings of capture devices: development files\nThe header for C and C++ hosts, the version header, the CMake package and the pkg-config file of DeviceInfoParser, with example hosts in C, C++ and Python.")

  set(CPACK_DEBIAN_TOOL_PACKAGE_NAME deviceinfo)
  set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_TOOL_DESCRIPTION
      "Reads, checks, compares, edits and makes DeviceInfo files\nThe deviceinfo tool uses DeviceInfoParser's own decoder, reader, loader and queries, so its answers are the library's.")
endif()
include(CPack)
