# Loopback HTTP server for every test that goes over the network.
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)

add_library(loopback_server STATIC
    ${PROJECT_SOURCE_DIR}/tests/support/loopbackserver.h
    ${PROJECT_SOURCE_DIR}/tests/support/loopbackserver.cpp
)
target_include_directories(loopback_server PUBLIC ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(loopback_server
    PUBLIC Qt6::Core GTest::gtest Threads::Threads
    PRIVATE ZLIB::ZLIB)

# Needs no GUI, so it has its own main with a QCoreApplication.
add_tivra_test(download_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/urldownload_test.cpp
    MAIN GTest::gtest LIBS platform_download loopback_server)
urlfetch_for_programs_in(${CMAKE_CURRENT_BINARY_DIR} download_tests)
# The helper placement test lays out copies of itself with the real helper.
target_compile_definitions(download_tests PRIVATE
    URLFETCH_FROM_PROGRAM_DIR="$<TARGET_PROPERTY:urlfetch,FROM_PROGRAM_DIR>"
    URLFETCH_BUILT="$<TARGET_FILE:urlfetch>")
