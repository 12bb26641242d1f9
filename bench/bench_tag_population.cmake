# readersim's tag population, built from its own source file.
zq_add_bench(bench_tag_population
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_tag_population.cpp
          ${PROJECT_SOURCE_DIR}/tools/readersim/tag_population.cpp)
target_include_directories(bench_tag_population PRIVATE ${PROJECT_SOURCE_DIR}/tools/readersim)
