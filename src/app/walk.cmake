# The refresh's load and walk of a feed (Unit1Walk), a library of its own:
# the program, the XML layer's tests, the benchmark and the fuzz target link
# this very code. Included by this folder's CMakeLists.txt and by the fuzz
# project, which builds it with its own instrumentation.
add_library(tivra_walk STATIC ${CMAKE_CURRENT_LIST_DIR}/Unit1Walk.h ${CMAKE_CURRENT_LIST_DIR}/Unit1Walk.cpp)
target_include_directories(tivra_walk PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tivra_walk PUBLIC platform_xml platform_core)
