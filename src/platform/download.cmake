# URL download. The transfer runs in urlfetch, a small helper program over
# libcurl that the library starts for each download, so libcurl and what it
# pulls in (OpenSSL, GnuTLS, Kerberos, LDAP, ...) stay out of the program.
# A library of its own so that it builds and is tested without the GUI parts
# of the platform layer.
find_package(CURL REQUIRED)
include(GNUInstallDirs)

# Plain C++ and libcurl, nothing of Qt.
add_executable(urlfetch ${CMAKE_CURRENT_LIST_DIR}/urlfetch.cpp ${CMAKE_CURRENT_LIST_DIR}/urlfetch.h)
set_target_properties(urlfetch PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
target_link_libraries(urlfetch PRIVATE CURL::libcurl)

add_library(platform_download STATIC
    ${CMAKE_CURRENT_LIST_DIR}/urldownload.h
    ${CMAKE_CURRENT_LIST_DIR}/urldownload.cpp
    ${CMAKE_CURRENT_LIST_DIR}/urlfetch.h
)
target_include_directories(platform_download PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(platform_download PUBLIC Qt6::Core)
# Where the helper is looked for: an installed program finds it through the
# path from the binaries' folder to libexec, one run from the build tree takes
# the one built here.
file(RELATIVE_PATH urlfetch_libexec_from_bin ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBEXECDIR})
target_compile_definitions(platform_download PRIVATE
    URLFETCH_FILE_NAME="$<TARGET_FILE_NAME:urlfetch>"
    URLFETCH_LIBEXEC_FROM_BIN="${urlfetch_libexec_from_bin}"
    URLFETCH_BUILD_DIR="${CMAKE_BINARY_DIR}"
    URLFETCH_BUILD_FILE="$<TARGET_FILE:urlfetch>")
# Whatever downloads needs the helper, also when only the program is built.
add_dependencies(platform_download urlfetch)

target_link_libraries(platform PUBLIC platform_download)
