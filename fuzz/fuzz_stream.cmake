zq_add_fuzz(fuzz_stream SOURCES fuzz_stream.cpp)
# libFuzzer is guided by the coverage of the code under test, which lives in
# the library objects, not in the harness: instrument them too (this also
# guides the other fuzz targets that link them).
target_compile_options(zq_core_objects PRIVATE -fsanitize=fuzzer-no-link)
