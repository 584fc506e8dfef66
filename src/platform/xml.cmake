# XML documents over libxml2. Kept apart from `platform` so that the parser
# and its tests build without the widget layer; libxml2 stays private.
find_package(LibXml2 REQUIRED)

add_library(platform_xml STATIC
    ${CMAKE_CURRENT_LIST_DIR}/xmlnode.h ${CMAKE_CURRENT_LIST_DIR}/xmlnode.cpp
    ${CMAKE_CURRENT_LIST_DIR}/xmldocument.h ${CMAKE_CURRENT_LIST_DIR}/xmldocument.cpp
    ${CMAKE_CURRENT_LIST_DIR}/xmllibrary.h ${CMAKE_CURRENT_LIST_DIR}/xmllibrary_calls.h
    ${CMAKE_CURRENT_LIST_DIR}/xmllibrary.cpp
    ${CMAKE_CURRENT_LIST_DIR}/htmltext.h ${CMAKE_CURRENT_LIST_DIR}/htmltext.cpp
)
target_include_directories(platform_xml PUBLIC ${CMAKE_CURRENT_LIST_DIR})
# libxml2 is opened at run time, while a document needs it (xmllibrary.h):
# its headers are used here, the library is not linked.
target_include_directories(platform_xml PRIVATE
    $<TARGET_PROPERTY:LibXml2::LibXml2,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(platform_xml PRIVATE
    $<TARGET_PROPERTY:LibXml2::LibXml2,INTERFACE_COMPILE_DEFINITIONS>)
target_link_libraries(platform_xml
    PUBLIC Qt6::Core
    PRIVATE ${CMAKE_DL_LIBS})

target_link_libraries(platform PUBLIC platform_xml)
