# Install rules for whatever the build defined (targets that are absent,
# such as Tagscope with -DZQ_BUILD_DEMO=OFF, are skipped). Each rule names
# the component, and so the package, it belongs to (see ZQPackage.cmake):
#   lib      the shared libraries (runtime)
#   dev      headers, linker names, CMake package, pkg-config files
#   tools    zqctl, readersim, their manual pages, the udev rule
#   zqgate   the MQTT gateway, its unit and example configuration
#   zqsite   the site service, its unit and example configuration
#   tagscope the demo program, its desktop entry and icon
#   python   the Python package
include(CMakePackageConfigHelpers)

set(ZQ_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/zq83k CACHE STRING
    "Where the CMake package files go (relative to the prefix)")
set(ZQ_UDEV_RULES_DIR lib/udev/rules.d CACHE STRING
    "Where the udev rule goes (relative to the prefix or absolute)")
set(ZQ_SYSTEMD_UNIT_DIR lib/systemd/system CACHE STRING
    "Where the systemd unit goes (relative to the prefix or absolute)")
# Python modules: Debian's packaged place under /usr; elsewhere (as in
# /usr/local) the versioned folder the interpreter searches under that prefix.
set(zq_python_dir lib/python3/dist-packages)
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr" AND EXISTS /usr/bin/python3)
  execute_process(
    COMMAND /usr/bin/python3 -c "import sys, sysconfig; print('lib/python%d.%d/%s' % (sys.version_info[0], sys.version_info[1], 'dist-packages' if 'deb_system' in sysconfig.get_scheme_names() else 'site-packages'))"
    OUTPUT_VARIABLE zq_python_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
set(ZQ_PYTHON_DIR ${zq_python_dir} CACHE STRING
    "Where the Python package goes (relative to the prefix or absolute)")

# A DLL kit keeps its header at the top of include/; on Linux the headers
# get a folder of their own, as zqlink.h is a name others could take.
if(WIN32)
  set(zq_header_dir ${CMAKE_INSTALL_INCLUDEDIR})
else()
  set(zq_header_dir ${CMAKE_INSTALL_INCLUDEDIR}/zq83k)
endif()

# Programs installed outside the system's library folders find the libraries
# beside them through $ORIGIN; in /usr they carry no run path at all.
set(zq_run_path "")
if(NOT WIN32)
  list(FIND CMAKE_C_IMPLICIT_LINK_DIRECTORIES "${CMAKE_INSTALL_FULL_LIBDIR}" zq_system_libdir)
  if(zq_system_libdir EQUAL -1)
    file(RELATIVE_PATH zq_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
    set(zq_run_path "$ORIGIN/${zq_bin_to_lib}")
  endif()
endif()
function(zq_install_programs component)
  foreach(program IN LISTS ARGN)
    if(TARGET ${program})
      set_target_properties(${program} PROPERTIES INSTALL_RPATH "${zq_run_path}")
      install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
    endif()
  endforeach()
endfunction()

# ---- libraries -------------------------------------------------------------
set(zq_libraries "")
foreach(lib IN ITEMS zq83k zqlink)
  if(NOT TARGET ${lib})
    continue()
  endif()
  list(APPEND zq_libraries ${lib})
  # Include folders of the source tree only hold while building; installed
  # callers get the installed header folder (INCLUDES DESTINATION below).
  get_target_property(dirs ${lib} INTERFACE_INCLUDE_DIRECTORIES)
  set(build_dirs "")
  foreach(dir IN LISTS dirs)
    if(dir MATCHES "^\\$<")
      list(APPEND build_dirs "${dir}")
    elseif(dir)
      list(APPEND build_dirs "$<BUILD_INTERFACE:${dir}>")
    endif()
  endforeach()
  set_target_properties(${lib} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${build_dirs}")
  if(NOT WIN32)
    get_target_property(soversion ${lib} SOVERSION)
    if(NOT soversion)
      set_target_properties(${lib} PROPERTIES
        VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}
        SOVERSION ${PROJECT_VERSION_MAJOR})
    endif()
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/library/include/${lib}.h
          DESTINATION ${zq_header_dir} COMPONENT dev)
endforeach()

install(TARGETS ${zq_libraries} EXPORT zq83kTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT lib
  INCLUDES DESTINATION ${zq_header_dir})

install(EXPORT zq83kTargets NAMESPACE zq83k:: DESTINATION ${ZQ_INSTALL_CMAKEDIR}
        FILE zq83kTargets.cmake COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zq83kConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/zq83kConfig.cmake
  INSTALL_DESTINATION ${ZQ_INSTALL_CMAKEDIR})
# 1.x callers accept any 1.y >= what they ask for; the export list only
# grows within a major version.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/zq83kConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/zq83kConfig.cmake
              ${PROJECT_BINARY_DIR}/package/zq83kConfigVersion.cmake
        DESTINATION ${ZQ_INSTALL_CMAKEDIR} COMPONENT dev)

if(NOT WIN32)
  foreach(lib IN LISTS zq_libraries)
    install(CODE "
      set(ZQ_PC_TEMPLATE \"${PROJECT_SOURCE_DIR}/library/${lib}.pc.in\")
      set(ZQ_PC_NAME \"${lib}\")
      set(ZQ_PC_VERSION \"${PROJECT_VERSION}\")
      set(ZQ_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
      set(ZQ_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
      include(\"${CMAKE_CURRENT_LIST_DIR}/ZQWritePc.cmake\")"
      COMPONENT dev)
  endforeach()
endif()

# ---- programs --------------------------------------------------------------
zq_install_programs(tools zqctl readersim)
zq_install_programs(zqgate zqgate)
zq_install_programs(zqsite zqsite)
zq_install_programs(tagscope tagscope)

if(WIN32)
  include(ZQInstallWindows)
  return()
endif()

include(ZQManPages)
zq_man_page(tools zqctl 1)
zq_man_page(tools readersim 1)
if(TARGET zqgate)
  zq_man_page(zqgate zqgate 1)
endif()
if(TARGET zqsite)
  zq_man_page(zqsite zqsite 1)
endif()
if(TARGET tagscope)
  zq_man_page(tagscope tagscope 1)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/contrib/udev/99-zq83k.rules
        DESTINATION ${ZQ_UDEV_RULES_DIR} COMPONENT tools)

if(TARGET zqgate)
  if(EXISTS ${PROJECT_SOURCE_DIR}/contrib/systemd/zqgate.service)
    install(FILES ${PROJECT_SOURCE_DIR}/contrib/systemd/zqgate.service
            DESTINATION ${ZQ_SYSTEMD_UNIT_DIR} COMPONENT zqgate)
  endif()
  if(EXISTS ${PROJECT_SOURCE_DIR}/tools/zqgate/zqgate.yaml)
    install(FILES ${PROJECT_SOURCE_DIR}/tools/zqgate/zqgate.yaml
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zqgate/examples COMPONENT zqgate)
  endif()
endif()

if(TARGET zqsite)
  install(FILES ${PROJECT_SOURCE_DIR}/contrib/systemd/zqsite.service
          DESTINATION ${ZQ_SYSTEMD_UNIT_DIR} COMPONENT zqsite)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/zqsite/zqsite.yaml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zqsite/examples COMPONENT zqsite)
endif()

if(TARGET tagscope)
  install(FILES ${PROJECT_SOURCE_DIR}/demo/tagscope.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT tagscope)
  install(FILES ${PROJECT_SOURCE_DIR}/demo/tagscope.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT tagscope)
endif()

# Pure Python: the package folder is copied as it is, where Debian's python3
# looks (dist-packages); the interpreter compiles it on first use.
if(EXISTS ${PROJECT_SOURCE_DIR}/python/zq83k/__init__.py)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/zq83k DESTINATION ${ZQ_PYTHON_DIR}
          COMPONENT python
          PATTERN __pycache__ EXCLUDE PATTERN "*.pyc" EXCLUDE)
endif()
