# dip_ecb_fixtures: the OpenSSL fixtures of tests/support/EcbFixtures.h, for the tests, the fuzz
# targets and the benchmarks (Linux builds).
if(NOT TARGET dip_ecb_fixtures)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  add_library(dip_ecb_fixtures STATIC ${CMAKE_CURRENT_LIST_DIR}/EcbFixtures.cpp)
  target_include_directories(dip_ecb_fixtures PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
  target_link_libraries(dip_ecb_fixtures PUBLIC OpenSSL::Crypto)
endif()
