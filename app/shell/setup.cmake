# The set-up window and what only it uses: the machine token, the folder picker. Apart from
# kj_shell because it needs the gateway client and the accounting SDK, which themselves use
# kj_shell.
add_library(kj_setup
  src/mac_address.cpp
  src/select_folder.cpp
  src/setup_form.cpp
)
target_include_directories(kj_setup PUBLIC include)
target_link_libraries(kj_setup PUBLIC kj_shell kj_payments kj_accounting platform_sdk platform_ui
                      platform_devices PRIVATE platform_win)
kj_register_app_library(kj_setup)

kj_add_tests(kj_setup_tests
  SOURCES tests/mac_address_test.cpp tests/select_folder_test.cpp tests/setup_form_test.cpp
  LIBS kj_setup kj_listener sim_tessaro sim_gateway platform_win)
target_compile_definitions(kj_setup_tests PRIVATE
  KJ_TESSARO_TESTDATA="${PROJECT_SOURCE_DIR}/sim/tessaro/testdata")
