# Runs at install time (install(CODE) in ZQInstall.cmake), when the prefix
# is known: `cmake --install --prefix DIR` and CPack both choose it late, so
# a .pc file written at configure time would point at the wrong place.
# In: ZQ_PC_TEMPLATE, ZQ_PC_NAME, ZQ_PC_VERSION, ZQ_PC_LIBDIR and
# ZQ_PC_INCLUDEDIR (relative to the prefix, or absolute).
set(ZQ_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
foreach(_zq_dir LIBDIR INCLUDEDIR)
  if(NOT IS_ABSOLUTE "${ZQ_PC_${_zq_dir}}")
    set(ZQ_PC_${_zq_dir} "\${prefix}/${ZQ_PC_${_zq_dir}}")
  endif()
endforeach()
string(REPLACE "\${prefix}" "${ZQ_PC_PREFIX}" _zq_libdir "${ZQ_PC_LIBDIR}")
set(_zq_pc "$ENV{DESTDIR}${_zq_libdir}/pkgconfig/${ZQ_PC_NAME}.pc")
message(STATUS "Installing: ${_zq_pc}")
configure_file("${ZQ_PC_TEMPLATE}" "${_zq_pc}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_zq_pc}")
