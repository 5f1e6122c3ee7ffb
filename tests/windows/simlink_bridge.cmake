# The simulator link's and the bridge's unit tests, built from the Linux test
# sources with MinGW and run under Wine, plus the Windows-only test of the
# file replace under a reader that holds the file.
set(simlink_tests_dir ${PROJECT_SOURCE_DIR}/tests/simlink)
set(bridge_tests_dir ${PROJECT_SOURCE_DIR}/tests/bridge)

add_library(velkor_simlink_fake_windows STATIC
  ${simlink_tests_dir}/fake_simconnect.cpp
  ${simlink_tests_dir}/test_environment_windows.cpp)
target_include_directories(velkor_simlink_fake_windows PUBLIC ${simlink_tests_dir})
target_link_libraries(velkor_simlink_fake_windows PUBLIC velkor_simlink)
velkor_warnings(velkor_simlink_fake_windows)

add_executable(simlink_tests_windows
  ${simlink_tests_dir}/aircraft_name_test.cpp
  ${simlink_tests_dir}/aircraft_state_test.cpp
  ${simlink_tests_dir}/control_actions_test.cpp
  ${simlink_tests_dir}/flight_data_test.cpp
  ${simlink_tests_dir}/simconnect_client_test.cpp)
target_link_libraries(simlink_tests_windows PRIVATE velkor_simlink_fake_windows GTest::gtest_main GTest::gmock)
velkor_warnings(simlink_tests_windows)
velkor_windows_test(simlink_tests_windows)

add_executable(bridge_tests_windows
  ${bridge_tests_dir}/bridge_entry_test.cpp
  ${bridge_tests_dir}/bridge_json_test.cpp
  ${bridge_tests_dir}/command_channel_test.cpp
  ${bridge_tests_dir}/file_bridge_test.cpp
  ${bridge_tests_dir}/test_recording_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_replace_test.cpp)
target_include_directories(bridge_tests_windows PRIVATE ${bridge_tests_dir})
target_link_libraries(bridge_tests_windows PRIVATE velkor_bridge velkor_simlink_fake_windows velkor_study_platform
                      nlohmann_json::nlohmann_json GTest::gtest_main)
velkor_warnings(bridge_tests_windows)
velkor_windows_test(bridge_tests_windows)
