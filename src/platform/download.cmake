# URL download over libcurl. A library of its own so that it builds and is
# tested without the GUI parts of the platform layer; libcurl stays private.
find_package(CURL REQUIRED)

add_library(platform_download STATIC
    ${CMAKE_CURRENT_LIST_DIR}/urldownload.h
    ${CMAKE_CURRENT_LIST_DIR}/urldownload.cpp
)
target_include_directories(platform_download PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(platform_download
    PUBLIC Qt6::Core
    PRIVATE CURL::libcurl)

target_link_libraries(platform PUBLIC platform_download)
