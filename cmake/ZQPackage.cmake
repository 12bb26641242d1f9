# Packages made by CPack from the install components (ZQInstall.cmake):
# Debian packages on Linux (cpack -G DEB), one zip per Windows architecture
# in a MinGW cross-build (cpack -G ZIP).
set(ZQ_PACKAGE_MAINTAINER "ZQ83k developers <zq83k@example.com>" CACHE STRING
    "Maintainer named in the packages")

set(CPACK_PACKAGE_NAME zq83k)
set(CPACK_PACKAGE_VENDOR "ZQ83k developers")
set(CPACK_PACKAGE_CONTACT "${ZQ_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_VERBATIM_VARIABLES ON)

if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_PACKAGE_FILE_NAME zq83k-${PROJECT_VERSION}-win64)
  else()
    set(CPACK_PACKAGE_FILE_NAME zq83k-${PROJECT_VERSION}-win32)
  endif()
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Host-side kit for 2.4 GHz active RFID tag readers")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  # One zip with everything; the DLL goes out exactly as tests/windows proved it.
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  set(CPACK_STRIP_FILES OFF)
  include(CPack)
  return()
endif()

set(CPACK_GENERATOR DEB)
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  # cpack puts the files under /usr whatever the prefix, but GNUInstallDirs
  # chose the folders (lib/<multiarch>, /etc) for the prefix it was given.
  message(STATUS "Debian packages: configure with -DCMAKE_INSTALL_PREFIX=/usr for Debian's folders")
endif()
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
# Depends from the binaries' own needs; the libraries built here are found in
# the build tree, and the packages that use them depend on libzq83k1 of this
# very version through the component dependencies below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/library)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

# component  package        section      description (synopsis, then the long text)
set(zq_packages
  "lib|libzq83k1|libs|shared libraries for 2.4 GHz active RFID tag readers|The reader-access libraries of ZQ83k: libzq83k, the 23-function C interface with one process-wide connection, and libzqlink, one handle per serial line or networked reader. Both speak the readers' framed link protocol over a serial port or TCP."
  "dev|libzq83k-dev|libdevel|development files for the ZQ83k reader libraries|Headers, linker names, the CMake package (find_package(zq83k) gives zq83k::zq83k and zq83k::zqlink) and pkg-config files (zq83k, zqlink) for building programs on the ZQ83k libraries."
  "tools|zq83k-tools|electronics|command-line client and simulator for 2.4 GHz RFID tag readers|zqctl reads tags and configures readers from the command line, and readersim plays one or more readers on a pseudo-terminal or TCP port for trying things out without hardware. Includes a udev rule that names USB serial adapters /dev/zq83k-* and keeps ModemManager away from them."
  "zqgate|zqgate|net|gateway from 2.4 GHz RFID tag readers to an MQTT broker|zqgate drives many readers on serial lines and on the network and publishes their reads, presence events and statistics to an MQTT broker, spooling on disk while the broker is away. Ships a systemd unit and an example configuration."
  "zqsite|zqsite|net|site service for 2.4 GHz RFID readers: zones, history, alarms, mustering|zqsite subscribes to the reads of zqgate gateways on an MQTT broker and keeps who and what is in which zone, with enter and exit hysteresis, visits and events in SQLite, alarms with acknowledgement and audit, reader health and mustering, behind an HTTP API with live events. Ships a systemd unit and an example configuration."
  "tagscope|tagscope|electronics|graphical demo program for 2.4 GHz RFID tag readers|Tagscope opens a reader on a serial port, reads tags passively or in the active modes, lists them with read counts and sets the reader's parameters (Simplified Chinese interface, Qt 6)."
  "python|python3-zq83k|python|Python interface to 2.4 GHz active RFID tag readers|The zq83k Python package: links opened by URL, readers as objects, tag streams as iterators and typed exceptions, over libzqlink through ctypes.")

# Debian wants the long description in lines of at most 80 characters.
function(zq_wrap text out)
  string(REPLACE " " ";" words "${text}")
  set(lines "")
  set(line "")
  foreach(word IN LISTS words)
    string(LENGTH "${line} ${word}" length)
    if(line AND length GREATER 72)
      string(APPEND lines "${line}\n")
      set(line "${word}")
    elseif(line)
      string(APPEND line " ${word}")
    else()
      set(line "${word}")
    endif()
  endforeach()
  set(${out} "${lines}${line}" PARENT_SCOPE)
endfunction()

get_cmake_property(zq_all_components COMPONENTS)
set(CPACK_COMPONENTS_ALL "")
foreach(entry IN LISTS zq_packages)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 component)
  list(GET fields 1 package)
  list(GET fields 2 section)
  list(GET fields 3 synopsis)
  list(GET fields 4 long_text)
  if(NOT component IN_LIST zq_all_components)
    continue() # not built in this tree
  endif()
  list(APPEND CPACK_COMPONENTS_ALL ${component})
  string(TOUPPER ${component} var)
  set(CPACK_DEBIAN_${var}_PACKAGE_NAME ${package})
  set(CPACK_DEBIAN_${var}_PACKAGE_SECTION ${section})
  zq_wrap("${long_text}" long_text)
  set(CPACK_DEBIAN_${var}_DESCRIPTION "${synopsis}\n${long_text}")
  if(NOT component STREQUAL "lib")
    set(CPACK_COMPONENT_${var}_DEPENDS lib)
  endif()
  # Every Debian package carries its copyright and changelog. CPack installs
  # component by component and so picks them up; a plain `cmake --install`
  # leaves them out.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright
                ${PROJECT_BINARY_DIR}/package/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component}
          EXCLUDE_FROM_ALL)
endforeach()

# Tagscope draws its window icon from SVG through Qt's plug-in, which no
# library dependency pulls in.
set(CPACK_DEBIAN_TAGSCOPE_PACKAGE_DEPENDS "libqt6svg6")

configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in
               ${PROJECT_BINARY_DIR}/package/changelog @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/package/changelog.gz
  COMMAND gzip -9nkf ${PROJECT_BINARY_DIR}/package/changelog
  DEPENDS ${PROJECT_BINARY_DIR}/package/changelog
  VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/package/changelog.gz)

# dpkg's trigger refreshes the loader's cache; CPack adds its own ldconfig
# calls to postinst and postrm as well, which do no harm.
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/libzq83k1/triggers)

if(python IN_LIST CPACK_COMPONENTS_ALL)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
      ${PROJECT_SOURCE_DIR}/packaging/debian/python3-zq83k/postinst
      ${PROJECT_SOURCE_DIR}/packaging/debian/python3-zq83k/prerm)
endif()

include(CPack)
