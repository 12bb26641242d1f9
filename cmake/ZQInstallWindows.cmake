# The rest of the Windows zip: module-definition files (for tools that make
# their own import library, such as MSVC's lib /def) and the README.
foreach(lib IN LISTS zq_libraries)
  # The 64-bit build writes a copy without the stdcall decorations.
  if(EXISTS ${PROJECT_BINARY_DIR}/library/${lib}.def)
    set(def ${PROJECT_BINARY_DIR}/library/${lib}.def)
  elseif(EXISTS ${PROJECT_SOURCE_DIR}/library/${lib}.def)
    set(def ${PROJECT_SOURCE_DIR}/library/${lib}.def)
  else()
    continue()
  endif()
  install(FILES ${def} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/windows/README.txt DESTINATION . COMPONENT lib)
