# The fuzz runs as tests of the normal build: scripts/fuzz builds the clang
# tree in its own folder under this build and fuzzes one target. The targets
# share TIVRA_FUZZ_SECONDS: two thirds for the feed load and walk, one third
# for the line layout. They share the build folder, so they never run at once.
set(TIVRA_FUZZ_SECONDS 300 CACHE STRING "Seconds that the fuzz tests fuzz, all targets together")

math(EXPR fuzz_feed_seconds "${TIVRA_FUZZ_SECONDS} * 2 / 3")
math(EXPR fuzz_textline_seconds "${TIVRA_FUZZ_SECONDS} - ${fuzz_feed_seconds}")
foreach(target feed textline)
    add_test(NAME fuzz.${target}
        COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/fuzz ${target} ${fuzz_${target}_seconds})
    math(EXPR fuzz_timeout "${fuzz_${target}_seconds} + 600")
    set_tests_properties(fuzz.${target} PROPERTIES
        LABELS fuzz
        TIMEOUT ${fuzz_timeout}
        RESOURCE_LOCK fuzz_build
        ENVIRONMENT "FUZZ_BUILD_DIR=${CMAKE_BINARY_DIR}/build-fuzz")
endforeach()
