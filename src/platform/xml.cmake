# XML documents over libxml2. Kept apart from `platform` so that the parser
# and its tests build without the widget layer; libxml2 stays private.
find_package(LibXml2 REQUIRED)

add_library(platform_xml STATIC
    ${CMAKE_CURRENT_LIST_DIR}/xmlnode.h ${CMAKE_CURRENT_LIST_DIR}/xmlnode.cpp
    ${CMAKE_CURRENT_LIST_DIR}/xmldocument.h ${CMAKE_CURRENT_LIST_DIR}/xmldocument.cpp
)
target_include_directories(platform_xml PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(platform_xml
    PUBLIC Qt6::Core
    PRIVATE LibXml2::LibXml2)

target_link_libraries(platform PUBLIC platform_xml)
