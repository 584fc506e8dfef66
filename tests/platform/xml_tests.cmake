# The XML layer's tests need neither a QApplication nor the widget layer. The
# hostile documents run through the refresh's own walk.
add_tivra_test(xml_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/xmldocument_test.cpp
    MAIN GTest::gtest_main LIBS platform_xml tivra_walk ${CMAKE_DL_LIBS})
