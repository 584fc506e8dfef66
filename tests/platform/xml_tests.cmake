# The XML layer's tests need neither a QApplication nor the widget layer. The
# corpus runs through the refresh's own walk, built in from the app's sources.
add_executable(xml_tests ${CMAKE_CURRENT_LIST_DIR}/xmldocument_test.cpp ${PROJECT_SOURCE_DIR}/src/app/Unit1Walk.cpp)
target_include_directories(xml_tests PRIVATE ${PROJECT_SOURCE_DIR}/src/app)
target_link_libraries(xml_tests PRIVATE platform_xml GTest::gtest_main ${CMAKE_DL_LIBS})
target_compile_definitions(xml_tests PRIVATE FEEDS_DIR="${PROJECT_SOURCE_DIR}/tests/data/feeds")
gtest_discover_tests(xml_tests DISCOVERY_TIMEOUT 60)
