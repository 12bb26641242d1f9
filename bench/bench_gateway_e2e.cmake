# zqgate as a process with real readersims, a real mosquitto and a subscriber
# (the zqgate tests' broker and client, readersim through SimProcess).
if(TARGET zqgate AND TARGET zqlink AND TARGET readersim AND TARGET zqgate_test_support
   AND TARGET zq_test_support)
  zq_add_bench(bench_gateway_e2e SOURCES bench_gateway_e2e.cpp
               LIBS zqgate_test_support zq_test_support)
  target_compile_definitions(bench_gateway_e2e PRIVATE ZQGATE_PATH="$<TARGET_FILE:zqgate>")
  add_dependencies(bench_gateway_e2e zqgate readersim)
endif()
