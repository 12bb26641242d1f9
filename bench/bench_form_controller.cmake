# Tagscope's controller alone, on a screen that draws nothing: what one tick
# costs before any face draws it.
if(TARGET tagscope_core)
  zq_add_bench(bench_form_controller SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_form_controller.cpp
               LIBS tagscope_core)
endif()
