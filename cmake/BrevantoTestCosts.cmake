# ctest runs the tests it knows to be slow first (from Testing/Temporary/CTestCostData.txt, which it
# updates after every run); a build that has never run its tests starts from tests/test-costs.txt, so
# that a fresh CI clone does not start its longest tests last.
set(cost_data ${CMAKE_BINARY_DIR}/Testing/Temporary/CTestCostData.txt)
if(NOT EXISTS ${cost_data})
  file(STRINGS ${CMAKE_SOURCE_DIR}/tests/test-costs.txt cost_lines REGEX "^[0-9]")
  set(cost_text "")
  foreach(line IN LISTS cost_lines)
    string(REGEX MATCH "^([0-9.]+) +([^ ]+)$" matched "${line}")
    if(matched)
      # ctest's own format: name, number of runs, average seconds.
      string(APPEND cost_text "${CMAKE_MATCH_2} 1 ${CMAKE_MATCH_1}\n")
    endif()
  endforeach()
  file(WRITE ${cost_data} "${cost_text}---\n")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/test-costs.txt)
