# The study application's Windows side.

# A stand-in for Microsoft Edge, for the window test under Wine
# (tests/wine/app_wine_test.cpp).
add_executable(fake_msedge ${CMAKE_CURRENT_LIST_DIR}/fake_msedge.cpp)
velkor_warnings(fake_msedge)

# The study application's portable unit tests, as a Windows program: the
# cloud client over WinHTTP against a fake cloud served by cpp-httplib in the
# same process, the session and its BCrypt fingerprint, the log, the routes.
add_executable(study_windows_tests
  ${PROJECT_SOURCE_DIR}/tests/study_endpoints/cloud_client_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/study_endpoints/session_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/study_server/app_log_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/study_server/request_handler_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/study_server/path_text_test.cpp
)
target_include_directories(study_windows_tests PRIVATE
  ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests/study_endpoints ${PROJECT_SOURCE_DIR}/tests/study_server)
target_link_libraries(study_windows_tests PRIVATE
  velkor_study_endpoints velkor_study_http PkgConfig::HTTPLIB GTest::gtest_main)
velkor_warnings(study_windows_tests)
velkor_windows_test(study_windows_tests)
