# The app shell's core: start-up, the application's plugins and hooks, the exit handshake, the app
# commands and the desktop store, and the start-up services (database, root supervisor).
set(core_dir ${CMAKE_CURRENT_LIST_DIR}/..)
add_library(brevanto_core STATIC
  ${core_dir}/commands/app_commands.cpp
  ${core_dir}/commands/crash_reporting.cpp
  ${core_dir}/db/app_data_dir.cpp
  ${core_dir}/db/open_app_database.cpp
  ${core_dir}/db/startup_services.cpp
  ${core_dir}/ext/desktop_store.cpp
  ${core_dir}/lib/app_builder.cpp
  ${core_dir}/lib/command_line.cpp
  ${core_dir}/lib/exit_handshake.cpp
  ${core_dir}/lib/onboarding.cpp
  ${core_dir}/lib/run_app.cpp
  ${core_dir}/lib/service_endpoints.cpp
  ${core_dir}/lib/setup_hook.cpp
  ${core_dir}/startup/channels.cpp
  ${core_dir}/startup/crash_reporter.cpp
  ${core_dir}/startup/failure_report.cpp
  ${core_dir}/startup/launch_locks.cpp
  ${core_dir}/supervisor/root_supervisor.cpp)
target_include_directories(brevanto_core PUBLIC ${core_dir})
target_link_libraries(brevanto_core PUBLIC brevanto_shell_parts bv::host bv::async bv::actor bv::supervisor
                                           bv::platform bv::tracing bv::json bv::db-core bv::db-core-rezavoviv bv::db-plugin bv::db-sync bv::base
                                           bv::tracing-plugin bv::misc-plugin bv::store2-plugin bv::settings-plugin
                                           bv::windows-plugin bv::template-plugin bv::local-llm-plugin bv::local-stt-plugin bv::bedrock-plugin
                                           bv::audio-priority-plugin bv::sfx-plugin bv::brevanto-plugin bv::export-plugin bv::brevanto-flac
                                           bv::transcription-plugin bv::shortcut-plugin bv::permissions-plugin
                                           bv::overlay-plugin bv::icon-plugin bv::fs-sync-plugin bv::tray-plugin
                                           bv::notification-plugin bv::analytics-plugin bv::updater2-plugin bv::auth-plugin bv::local-auth-plugin bv::detect-plugin bv::dictation-plugin
                                           bv::deeplink2-plugin
                                           bv::hooks-plugin
                                           bv::sidecar2-plugin
                                           bv::opener2-plugin bv::fs2-plugin bv::notify-plugin
                                           bv::js-plugin bv::remote-hosts bv::calendar-plugin bv::todo-plugin bv::fs-sync-core)
target_compile_options(brevanto_core PRIVATE ${BREVANTO_WARNINGS})
# The analytics key (none by default: nothing is sent) and the updater's minisign public key. Only
# the one file that reads each is compiled with it. The key is its own library, so that a test build
# of the executable links an object compiled with another key first (brevanto_analytics_key_object
# in apps/desktop/CMakeLists.txt) and this archive's member is never taken.
set(BREVANTO_ANALYTICS_KEY "" CACHE STRING "The analytics service's project key; empty: no analytics backend")
set(BREVANTO_UPDATE_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNkJCMDU4MjY5RUFFODM0QgpSV1JMZzY2ZUpsaXdhOWVPbmswMkttUTNPNXhkd09QTkkwL3Q5Qk5QOW5ZQjZKblZYY1VxZ2M2OQo="
    CACHE STRING "The base64 of the minisign public-key file update files are signed with")
set_source_files_properties(${core_dir}/lib/service_endpoints.cpp PROPERTIES COMPILE_DEFINITIONS
  "BREVANTO_UPDATE_PUBKEY=\"${BREVANTO_UPDATE_PUBKEY}\"")
add_library(brevanto_analytics_key STATIC ${core_dir}/lib/analytics_key.cpp)
target_include_directories(brevanto_analytics_key PRIVATE ${core_dir})
target_compile_definitions(brevanto_analytics_key PRIVATE BREVANTO_ANALYTICS_KEY="${BREVANTO_ANALYTICS_KEY}")
target_compile_options(brevanto_analytics_key PRIVATE ${BREVANTO_WARNINGS})
target_link_libraries(brevanto_core PUBLIC brevanto_analytics_key)

# The search index feeding, which the set-up hook spawns.
add_library(brevanto_search STATIC
  ${core_dir}/search/search_documents.cpp
  ${core_dir}/search/search_index_feeding.cpp)
target_include_directories(brevanto_search PUBLIC ${core_dir})
target_link_libraries(brevanto_search PUBLIC bv::search-plugin bv::db-plugin bv::db-core bv::host bv::async bv::base
                                             nlohmann_json::nlohmann_json)
target_compile_options(brevanto_search PRIVATE ${BREVANTO_WARNINGS})
target_link_libraries(brevanto_core PUBLIC brevanto_search)
