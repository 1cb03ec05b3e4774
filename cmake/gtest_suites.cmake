# Run as a script after the test executable links: lists its tests and writes one CTest entry per
# test suite (all of a suite's tests in one process, so a sanitizer build pays its start-up once
# per suite rather than once per test). Suites named *Conformance are labelled `conformance`, the
# others `unit`. A suite whose every test skipped is reported as skipped (tests/support/main.cpp).
#
# With SHARDS=N above 0, each label's tests are instead split into N entries by GoogleTest's own
# sharding (test i in entry i mod N), for builds whose every process is costly to start.
#
#   cmake -D EXECUTABLE=… -D WORKING_DIR=… -D OUTPUT=… [-D SHARDS=N] -P gtest_suites.cmake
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
# add_entry(name label filter [environment...]): one CTest entry running the tests `filter` selects.
macro(add_entry name label filter)
  string(JOIN ";" environment QUELT_ALL_SKIPPED_STATUS=77 ${ARGN})
  string(APPEND content
    "add_test([==[${name}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES LABELS ${label} "
    "WORKING_DIRECTORY [==[${WORKING_DIR}]==] "
    "ENVIRONMENT [==[${environment}]==] SKIP_RETURN_CODE 77)\n")
endmacro()

set(labels "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    if(suite MATCHES "Conformance")
      set(label conformance)
    else()
      set(label unit)
    endif()
    list(APPEND labels ${label})
    if(NOT SHARDS GREATER 0)
      add_entry("${suite}" ${label} "${suite}.*")
    endif()
  endif()
endforeach()

if(SHARDS GREATER 0)
  # The same division as above, as GoogleTest filters: a suite name holding "Conformance".
  set(filter_conformance "*Conformance*.*")
  set(filter_unit "-*Conformance*.*")
  list(REMOVE_DUPLICATES labels)
  math(EXPR last "${SHARDS} - 1")
  foreach(label IN LISTS labels)
    foreach(index RANGE ${last})
      math(EXPR number "${index} + 1")
      add_entry("${label}.${number}_of_${SHARDS}" ${label} "${filter_${label}}"
                GTEST_TOTAL_SHARDS=${SHARDS} GTEST_SHARD_INDEX=${index})
    endforeach()
  endforeach()
endif()
file(WRITE "${OUTPUT}" "${content}")
