# zq_cli11: CLI11 (header-only) for the command-line tools. The Windows
# cross builds confine package and header searches to the MinGW root, where
# Debian's CLI11 is not; they get a copy of its headers in the build tree.
# Adding the host's /usr/include instead would put glibc's headers in front
# of MinGW's.
if(TARGET zq_cli11)
  return()
endif()
add_library(zq_cli11 INTERFACE)
if(CMAKE_CROSSCOMPILING)
  find_path(ZQ_CLI11_INCLUDE_DIR CLI/CLI.hpp PATHS /usr/include NO_DEFAULT_PATH
            NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  file(COPY ${ZQ_CLI11_INCLUDE_DIR}/CLI DESTINATION ${CMAKE_BINARY_DIR}/cli11)
  target_include_directories(zq_cli11 SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/cli11)
else()
  find_package(CLI11 REQUIRED)
  target_link_libraries(zq_cli11 INTERFACE CLI11::CLI11)
endif()
