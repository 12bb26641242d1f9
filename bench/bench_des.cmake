# The cipher exports against OpenSSL's libcrypto doing the same work per call.
find_package(OpenSSL)
if(OpenSSL_FOUND)
  zq_add_bench(bench_des SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_des.cpp
               LIBS zq83k OpenSSL::Crypto)
else()
  message(STATUS "bench_des skipped: OpenSSL's libcrypto not found")
endif()
