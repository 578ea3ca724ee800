# Fails when src/bindings.ts differs from what the bindings generator prints now.
#   cmake -DGENERATOR=<brevanto_bindings> -DCOMMITTED=<src/bindings.ts> -P check_bindings.cmake
execute_process(COMMAND ${GENERATOR} OUTPUT_VARIABLE generated RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} failed: ${result}")
endif()
file(READ ${COMMITTED} committed)
if(NOT generated STREQUAL committed)
  message(FATAL_ERROR "${COMMITTED} is stale; regenerate it with:\n  ${GENERATOR} > ${COMMITTED}")
endif()
