# Starts readersim processes through the test support's SimProcess.
if(TARGET zq_test_support AND TARGET readersim)
  zq_add_bench(bench_link_polling SOURCES bench_link_polling.cpp
               LIBS zqlink zq83k zq_test_support)
endif()
