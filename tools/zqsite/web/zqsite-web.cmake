# Hooks the dashboard into a tree whose tools/zqsite/CMakeLists.txt does not
# add it yet: include() this from a CMakeLists.txt that runs after tools/.
if(NOT TARGET zqsite_web AND EXISTS ${PROJECT_SOURCE_DIR}/tools/zqsite/web/CMakeLists.txt)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tools/zqsite/web ${PROJECT_BINARY_DIR}/tools/zqsite/web)
endif()
