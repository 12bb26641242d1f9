# zqsite as a process under 15,000 reads/s on a real mosquitto (the tests'
# broker), with its live events read over HTTP.
if(TARGET zqsite AND TARGET zq_mqtt_test_support)
  zq_add_bench(bench_site_ingest SOURCES bench_site_ingest.cpp
               LIBS zq_mqtt_test_support zqsite_core)
  target_compile_definitions(
    bench_site_ingest PRIVATE ZQSITE_PATH="$<TARGET_FILE:zqsite>"
                              PG_CLUSTER_SCRIPT="${PROJECT_SOURCE_DIR}/tests/support/pg_cluster.sh")
  add_dependencies(bench_site_ingest zqsite)
endif()
