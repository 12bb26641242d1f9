# The demo's tag list, alone and inside the real window (offscreen).
if(TARGET tagscope_form)
  zq_add_bench(bench_taglist SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_taglist.cpp
               LIBS tagscope_form)
endif()
