# Fuzzing of the rowset reader and the filter/sort parsers; included from tests/data/CMakeLists.txt.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS "-fsanitize=fuzzer")
check_cxx_source_compiles("
#include <cstddef>
#include <cstdint>
extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }" CF_HAVE_LIBFUZZER)
unset(CMAKE_REQUIRED_FLAGS)

if(CF_HAVE_LIBFUZZER)
  add_executable(fuzz_data ${CMAKE_CURRENT_LIST_DIR}/fuzz_data.cpp)
  target_compile_definitions(fuzz_data PRIVATE CF_LIBFUZZER)
  target_compile_options(fuzz_data PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_data PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_data PRIVATE cfdata)
endif()

# Replay of the corpus plus seeded mutations; runs as a test everywhere.
add_executable(fuzz_data_replay ${CMAKE_CURRENT_LIST_DIR}/fuzz_data.cpp)
target_link_libraries(fuzz_data_replay PRIVATE cfdata)
add_test(NAME fuzz_data_replay COMMAND fuzz_data_replay ${CMAKE_CURRENT_LIST_DIR}/corpus 30000)
set_tests_properties(fuzz_data_replay PROPERTIES TIMEOUT 900)
