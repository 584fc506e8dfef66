# Run by cpack on its staging folder after the install and strip: `strip`
# keeps the .comment and .note sections, which only tell how the binaries
# were built. They go as Debian's own packaging tools remove them.
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(file IN LISTS staged)
    if(IS_SYMLINK "${file}")
        continue()
    endif()
    file(READ "${file}" magic LIMIT 4 HEX)
    if(NOT magic STREQUAL "7f454c46")
        continue()
    endif()
    execute_process(
        COMMAND "${CPACK_TIVRA_OBJCOPY}" --remove-section=.comment --remove-section=.note "${file}"
        RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "objcopy failed on ${file}")
    endif()
endforeach()
