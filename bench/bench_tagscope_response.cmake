# Tagscope's answer to a click while it polls a reader that never answers.
if(TARGET tagscope_form)
  zq_add_bench(bench_tagscope_response
               SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_tagscope_response.cpp
               LIBS tagscope_form zq_test_support)
endif()
