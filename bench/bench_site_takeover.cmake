# zqsite's hot standby: the time from SIGKILL of the active instance to the
# first message the standby ingests (two zqsite processes on one PostgreSQL
# database given with --pg, the tests' mosquitto).
if(TARGET zqsite AND TARGET zqsite_pg AND TARGET zq_mqtt_test_support AND TARGET zqgate_core)
  zq_add_bench(bench_site_takeover SOURCES bench_site_takeover.cpp
               LIBS zq_mqtt_test_support zqsite_core zqgate_core)
  target_include_directories(bench_site_takeover PRIVATE ${PROJECT_SOURCE_DIR}/tests/tools/zqsite)
  target_compile_definitions(bench_site_takeover PRIVATE ZQSITE_PATH="$<TARGET_FILE:zqsite>")
  add_dependencies(bench_site_takeover zqsite)
endif()
