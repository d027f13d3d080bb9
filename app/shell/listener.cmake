# The accounting application's side of the shell: registration (the set-up action's three
# subscriptions), the menu-event listener and dispatcher, and the windows it opens that their
# own subsystems have not built yet. Apart from kj_shell because it needs the SDK and the request
# layer, which themselves use kj_shell.
add_library(kj_listener
  src/registration.cpp
  src/menu_listener.cpp
  src/pending_forms.cpp
  src/last_sync_date.cpp
  src/resident.cpp
)
target_include_directories(kj_listener PUBLIC include)
target_link_libraries(kj_listener PUBLIC kj_shell kj_setup kj_accounting kj_keyed kj_reconcile platform_sdk
                      platform_ui
                      PRIVATE platform_db)
kj_register_app_library(kj_listener)

kj_add_tests(kj_listener_tests
  SOURCES tests/registration_test.cpp tests/menu_listener_test.cpp tests/last_sync_date_test.cpp
  LIBS kj_listener sim_tessaro platform_db)
target_compile_definitions(kj_listener_tests PRIVATE
  KJ_TESSARO_TESTDATA="${PROJECT_SOURCE_DIR}/sim/tessaro/testdata")

# The built program against the simulated application's host, as the demo runs it.
add_test(NAME kj_listener_resident_program
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/resident_program_test.sh
                 $<TARGET_FILE:KJ_ZiraviRirov> $<TARGET_FILE:tessaro-host>)

# Stored sync dates come from the side database.
kj_add_fuzzer(kj_listener_sync_date_fuzz
  SOURCES tests/last_sync_date_fuzz.cpp
  LIBS kj_listener
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/tests/testdata/fuzz/sync_date)
