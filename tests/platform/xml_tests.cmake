# The XML layer's tests need neither a QApplication nor the widget layer.
add_executable(xml_tests ${CMAKE_CURRENT_LIST_DIR}/xmldocument_test.cpp)
target_link_libraries(xml_tests PRIVATE platform_xml GTest::gtest_main ${CMAKE_DL_LIBS})
target_compile_definitions(xml_tests PRIVATE
    FEEDS_DIR="${PROJECT_SOURCE_DIR}/tests/data/feeds"
    TEST_DATA_DIR="${CMAKE_CURRENT_LIST_DIR}/../data")
gtest_discover_tests(xml_tests DISCOVERY_TIMEOUT 60)
