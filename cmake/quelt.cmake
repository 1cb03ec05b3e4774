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

# quelt_add_tests(target sources...): one test executable per library; suites named
# *Conformance run against outside reference files and carry their own label.
function(quelt_add_tests name)
  if(NOT QUELT_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE quelt_build_rules quelt::test_support GTest::gtest_main
                                        GTest::gmock)
  gtest_discover_tests(${name} TEST_FILTER "-*Conformance*" PROPERTIES LABELS unit
                       DISCOVERY_TIMEOUT 60)
  gtest_discover_tests(${name} TEST_FILTER "*Conformance*" PROPERTIES LABELS conformance
                       DISCOVERY_TIMEOUT 60)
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
