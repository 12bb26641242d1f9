# Manual pages: scdoc sources in docs/man/NAME.SECTION.scd, built to
# compressed roff and installed with the program's component.
find_program(ZQ_SCDOC scdoc)
find_program(ZQ_GZIP gzip)
if(NOT ZQ_SCDOC OR NOT ZQ_GZIP)
  message(STATUS "scdoc or gzip not found: manual pages are not built (scripts/setup installs scdoc)")
endif()
if(NOT TARGET man)
  add_custom_target(man ALL)
endif()

function(zq_man_page component name section)
  if(NOT ZQ_SCDOC OR NOT ZQ_GZIP)
    return()
  endif()
  set(source ${PROJECT_SOURCE_DIR}/docs/man/${name}.${section}.scd)
  set(roff ${PROJECT_BINARY_DIR}/man/${name}.${section})
  set(page ${roff}.gz)
  # scdoc stamps the page with SOURCE_DATE_EPOCH when set; gzip -n leaves out
  # the name and time, so the page is the same on every build.
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND sh -c "\"$0\" <\"$1\" >\"$2\"" ${ZQ_SCDOC} ${source} ${roff}
    COMMAND ${ZQ_GZIP} -9nkf ${roff}
    DEPENDS ${source}
    COMMENT "Manual page ${name}(${section})"
    VERBATIM)
  add_custom_target(man_${name} DEPENDS ${page})
  add_dependencies(man man_${name})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endfunction()
