# The fuzz run as a test of the normal build: scripts/fuzz builds the clang
# tree in its own folder under this build and fuzzes for TIVRA_FUZZ_SECONDS.
# It passes when libFuzzer finds no crash, leak, hang or sanitizer report.
set(TIVRA_FUZZ_SECONDS 300 CACHE STRING "Seconds that the fuzz.feed test fuzzes the feed load and walk")

add_test(NAME fuzz.feed
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/fuzz ${TIVRA_FUZZ_SECONDS})
math(EXPR fuzz_timeout "${TIVRA_FUZZ_SECONDS} + 600")
set_tests_properties(fuzz.feed PROPERTIES
    LABELS fuzz
    TIMEOUT ${fuzz_timeout}
    ENVIRONMENT "FUZZ_BUILD_DIR=${CMAKE_BINARY_DIR}/build-fuzz")
