# Rules every target builds with, linked explicitly.
add_library(quelt_build_rules INTERFACE)
target_compile_options(quelt_build_rules INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wfloat-conversion
  -ffp-contract=off)   # exact float results: no fused multiply-add behind our back
if(QUELT_WERROR)
  target_compile_options(quelt_build_rules INTERFACE -Werror)
endif()

find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# quelt_add_library(target alias sources...): one static library with src/ as its include root.
function(quelt_add_library name alias)
  add_library(${name} STATIC ${ARGN})
  add_library(quelt::${alias} ALIAS ${name})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE quelt_build_rules)
endfunction()

# quelt_add_tests(target sources...): a library's test sources, compiled as an object library
# that takes the library's own compile settings and links; every such set joins the one test
# executable `quelt_tests` (see quelt_link_tests), so the libraries are linked and the tests
# listed once rather than once per library.
function(quelt_add_tests name)
  if(NOT QUELT_BUILD_TESTS)
    return()
  endif()
  add_library(${name} OBJECT ${ARGN})
  target_link_libraries(${name} PRIVATE quelt_build_rules quelt::test_support GTest::gtest
                                        GTest::gmock)
  # Test files are compiled in unity batches, where g++ 12 inlines across a batch and then warns
  # of std::optional members "maybe used uninitialized" that are set.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${name} PRIVATE -Wno-maybe-uninitialized)
  endif()
  # The presets that run every test compile the test bodies with less optimisation than the
  # code under test: they are most of the build and little of the run.
  target_compile_options(${name} PRIVATE ${QUELT_TEST_COMPILE_OPTIONS})
  set_property(GLOBAL APPEND PROPERTY QUELT_TEST_SETS ${name})
endfunction()

# quelt_link_tests(): the one test executable of every set given to quelt_add_tests; suites
# named *Conformance run against outside reference files and carry their own label (see
# gtest_suites.cmake).
function(quelt_link_tests)
  get_property(sets GLOBAL PROPERTY QUELT_TEST_SETS)
  if(NOT QUELT_BUILD_TESTS OR NOT sets)
    return()
  endif()
  add_executable(quelt_tests ${PROJECT_SOURCE_DIR}/tests/support/main.cpp)
  # One level below the build tree's top, as the programs are: the app's tests find the
  # manual at ../share from the executable.
  set_target_properties(quelt_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(quelt_tests PRIVATE quelt_build_rules ${sets} GTest::gtest)
  # One CTest entry per test suite (or QUELT_TEST_SHARDS per label), listed from the executable
  # each time it links.
  set(listed ${CMAKE_BINARY_DIR}/tests/quelt_tests_suites.cmake)
  add_custom_command(TARGET quelt_tests POST_BUILD
    BYPRODUCTS ${listed}
    COMMAND ${CMAKE_COMMAND} -D EXECUTABLE=$<TARGET_FILE:quelt_tests>
            -D WORKING_DIR=${CMAKE_BINARY_DIR} -D OUTPUT=${listed} -D SHARDS=${QUELT_TEST_SHARDS}
            -P ${PROJECT_SOURCE_DIR}/cmake/gtest_suites.cmake
    VERBATIM)
  set(include_file ${CMAKE_BINARY_DIR}/tests/quelt_tests_include.cmake)
  file(WRITE ${include_file}
    "if(EXISTS \"${listed}\")\n"
    "  include(\"${listed}\")\n"
    "else()\n"
    "  add_test(quelt_tests_NOT_BUILT quelt_tests_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# quelt_embed_text(output.cpp namespace symbol input): a source file, regenerated at build time
# whenever the input changes, that defines `extern const std::string_view namespace::symbol`
# holding the input's bytes.
function(quelt_embed_text output namespace symbol input)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DNAMESPACE=${namespace}
            -DSYMBOL=${symbol} -P ${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake
    DEPENDS ${input} ${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake
    COMMENT "Embedding ${input}"
    VERBATIM)
endfunction()
