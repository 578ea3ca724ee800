# Self-contained parts of the app shell, linked by the app commands: cloud-sync settings from the
# environment, the command-line tool installer, and the agent skill installer with its documents.
set(BREVANTO_CLOUD_MCP_URL "https://cloud.corvane.invalid/mcp" CACHE STRING
    "Hosted MCP endpoint that the agent skill's setup document shows")

set(skill_source_dir ${CMAKE_CURRENT_SOURCE_DIR}/resources/agent-skill)
set(skill_generated_dir ${CMAKE_CURRENT_BINARY_DIR}/generated)
set(skill_includes)
foreach(document SKILL.md references/cli.md references/errors.md references/mcp.md references/setup.md)
  set(output ${skill_generated_dir}/agent-skill/${document}.inc)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${skill_source_dir}/${document} -DOUTPUT=${output}
            -DCLOUD_MCP_URL=${BREVANTO_CLOUD_MCP_URL} -P ${CMAKE_CURRENT_SOURCE_DIR}/embed_bytes.cmake
    DEPENDS ${skill_source_dir}/${document} ${CMAKE_CURRENT_SOURCE_DIR}/embed_bytes.cmake
    COMMENT "Embedding agent skill document ${document}"
    VERBATIM)
  list(APPEND skill_includes ${output})
endforeach()

add_library(brevanto_shell_parts STATIC
  src/utf8_text.cpp
  src/rezavoviv_env.cpp
  src/embedded_cli.cpp
  src/agent_skill_bundle.cpp
  src/agent_skills.cpp
  ${skill_includes})
target_include_directories(brevanto_shell_parts PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src
                                                PRIVATE ${skill_generated_dir})
target_link_libraries(brevanto_shell_parts PUBLIC bv::base bv::platform bv::json bv::host bv::db-app)
target_compile_options(brevanto_shell_parts PRIVATE ${BREVANTO_WARNINGS})
# Development builds may install the tool straight from the source tree; release builds never.
if(BREVANTO_CHANNEL STREQUAL "dev")
  set(BREVANTO_CLI_FROM_SOURCE_TREE ON)
  brevanto_path_definitions(src/embedded_cli.cpp BREVANTO_CLI_DEVELOPMENT_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
else()
  set(BREVANTO_CLI_FROM_SOURCE_TREE OFF)
endif()
