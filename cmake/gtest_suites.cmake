# Run as a script after the test executable links: lists its tests and writes one CTest entry per
# test suite (all of a suite's tests in one process, so a sanitizer build pays its start-up once
# per suite rather than once per test). Suites named *Conformance are labelled `conformance`, the
# others `unit`. A suite whose every test skipped is reported as skipped (tests/support/main.cpp).
#
#   cmake -D EXECUTABLE=… -D WORKING_DIR=… -D OUTPUT=… -P gtest_suites.cmake
execute_process(
  COMMAND "${EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIR}"
  TIMEOUT 120
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "${EXECUTABLE} --gtest_list_tests failed (${result}):\n${listing}\n${errors}")
endif()

# A suite line is flush left and ends in '.', perhaps followed by "  # TypeParam = …"; its tests
# follow, indented. The comments go first: they may hold anything, names hold no ';' or '['.
string(REGEX REPLACE "  # [^\n]*" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(content "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    if(suite MATCHES "Conformance")
      set(label conformance)
    else()
      set(label unit)
    endif()
    string(APPEND content
      "add_test([==[${suite}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES LABELS ${label} "
      "WORKING_DIRECTORY [==[${WORKING_DIR}]==] "
      "ENVIRONMENT QUELT_ALL_SKIPPED_STATUS=77 SKIP_RETURN_CODE 77)\n")
  endif()
endforeach()
file(WRITE "${OUTPUT}" "${content}")
