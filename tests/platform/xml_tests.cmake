# The XML layer's tests need neither a QApplication nor the widget layer. The
# hostile documents run through the refresh's own walk.
add_executable(xml_tests ${CMAKE_CURRENT_LIST_DIR}/xmldocument_test.cpp)
target_link_libraries(xml_tests PRIVATE platform_xml tivra_walk GTest::gtest_main ${CMAKE_DL_LIBS})
gtest_discover_tests(xml_tests DISCOVERY_TIMEOUT 60)
