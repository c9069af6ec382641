# cmake -DPROGRAM=test-program -DFILTER=gtest-filter -DTOOL=name -P ToolsRequired.cmake
#
# Runs the tests of PROGRAM that FILTER names, each of which needs the outside program TOOL, with PATH emptied so
# that no tool can be found. Under TOLVANE_REQUIRE_TOOLS=1, as CI runs, every one of them must fail, naming TOOL;
# without it they skip. So a machine without the tool cannot pass the suite for one that ran every test.
foreach(variable PROGRAM FILTER TOOL)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "ToolsRequired.cmake needs -D${variable}=...")
    endif()
endforeach()
set(ENV{PATH} "")

set(ENV{TOLVANE_REQUIRE_TOOLS} 1)
execute_process(COMMAND ${PROGRAM} --gtest_filter=${FILTER} RESULT_VARIABLE status OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
string(REGEX MATCH "\\[==========\\] ([0-9]+) tests? from" ran "${out}")
set(ran ${CMAKE_MATCH_1})
string(REGEX MATCH "\\[  FAILED  \\] ([0-9]+) tests?," failed "${out}")
set(failed 0)
if(CMAKE_MATCH_1)
    set(failed ${CMAKE_MATCH_1})
endif()
if(status EQUAL 0 OR NOT ran OR NOT failed EQUAL ran)
    message(FATAL_ERROR "With ${TOOL} missing and TOLVANE_REQUIRE_TOOLS=1, every test of ${FILTER} must fail; "
                        "${failed} of ${ran} did (exit status ${status}):\n${out}")
endif()
string(FIND "${out}" "${TOOL} is not installed" named)
if(named EQUAL -1)
    message(FATAL_ERROR "The failures do not say that ${TOOL} is not installed:\n${out}")
endif()

unset(ENV{TOLVANE_REQUIRE_TOOLS})
execute_process(COMMAND ${PROGRAM} --gtest_filter=${FILTER} RESULT_VARIABLE status OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
string(REGEX MATCH "\\[  SKIPPED \\] ([0-9]+) tests?," skipped "${out}")
set(skipped 0)
if(CMAKE_MATCH_1)
    set(skipped ${CMAKE_MATCH_1})
endif()
if(NOT status EQUAL 0 OR NOT skipped EQUAL ran)
    message(FATAL_ERROR "With ${TOOL} missing and the tools not required, every test of ${FILTER} must skip; "
                        "${skipped} of ${ran} did (exit status ${status}):\n${out}")
endif()
message(STATUS "${ran} tests of ${FILTER}: failed without ${TOOL} when it was required, skipped when not")
