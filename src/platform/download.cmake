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
    ${CMAKE_CURRENT_LIST_DIR}/downloadlimits.h
    ${CMAKE_CURRENT_LIST_DIR}/urldownload.h
    ${CMAKE_CURRENT_LIST_DIR}/urldownload.cpp
    ${CMAKE_CURRENT_LIST_DIR}/urlfetch.h
)
target_include_directories(platform_download PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(platform_download PUBLIC Qt6::Core)

# The one place of the helper: <libexec>/<project>/urlfetch, found from the
# program's folder through the relative path from <bin> to there. The build
# tree keeps the same layout (urlfetch_for_programs_in), so a program finds its
# helper the same way built and installed, and no path of the build tree goes
# into a binary.
set(urlfetch_dir ${CMAKE_INSTALL_LIBEXECDIR}/${PROJECT_NAME})
install(TARGETS urlfetch RUNTIME DESTINATION ${urlfetch_dir})
file(RELATIVE_PATH urlfetch_from_program_dir ${CMAKE_INSTALL_FULL_BINDIR}
    ${CMAKE_INSTALL_PREFIX}/${urlfetch_dir}/urlfetch)
target_compile_definitions(platform_download PRIVATE URLFETCH_FROM_PROGRAM_DIR="${urlfetch_from_program_dir}")
set_target_properties(urlfetch PROPERTIES FROM_PROGRAM_DIR ${urlfetch_from_program_dir})

# urlfetch_for_programs_in(<folder> <target>...): the programs that the
# targets build into <folder> of the build tree find the helper there.
function(urlfetch_for_programs_in folder)
    get_target_property(from_program_dir urlfetch FROM_PROGRAM_DIR)
    cmake_path(ABSOLUTE_PATH folder NORMALIZE)
    cmake_path(APPEND folder ${from_program_dir} OUTPUT_VARIABLE helper)
    cmake_path(NORMAL_PATH helper)
    cmake_path(GET helper PARENT_PATH helper_dir)
    string(MD5 key ${helper})
    set(copy_target urlfetch_copy_${key})
    if(NOT TARGET ${copy_target})
        add_custom_command(OUTPUT ${helper}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${helper_dir}
            COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:urlfetch> ${helper}
            DEPENDS urlfetch
            COMMENT "Placing urlfetch at ${helper}")
        add_custom_target(${copy_target} DEPENDS ${helper})
    endif()
    foreach(target IN LISTS ARGN)
        add_dependencies(${target} ${copy_target})
    endforeach()
endfunction()

target_link_libraries(platform PUBLIC platform_download)
