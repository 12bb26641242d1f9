# zq_version.h for every program's --version: link the interface target
# zq_version and include "zq_version.h".
configure_file(${CMAKE_CURRENT_LIST_DIR}/zq_version.h.in
               ${PROJECT_BINARY_DIR}/generated/zq_version.h @ONLY)
add_library(zq_version INTERFACE)
target_include_directories(zq_version INTERFACE ${PROJECT_BINARY_DIR}/generated)
