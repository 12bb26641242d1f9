# Round trips of the cipher and agreement with OpenSSL's libcrypto.
find_package(OpenSSL REQUIRED)
zq_add_fuzz(fuzz_des SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_des.cpp LIBS OpenSSL::Crypto)
