# The Windows study application under Wine against a fake cloud on Linux.
add_executable(study_app_wine_tests ${CMAKE_CURRENT_LIST_DIR}/app_wine_test.cpp)
target_link_libraries(study_app_wine_tests PRIVATE
  velkor_study_core PkgConfig::HTTPLIB nlohmann_json::nlohmann_json GTest::gtest_main Threads::Threads)
target_include_directories(study_app_wine_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/tests/study_endpoints)
target_compile_definitions(study_app_wine_tests PRIVATE
  VELKOR_WINDOWS_DIST="${VELKOR_WINDOWS_DIST}"
  VELKOR_FAKE_EDGE="${VELKOR_WINDOWS_BUILD}/tests/windows/fake_msedge.exe"
  VELKOR_WINE_RUN="${VELKOR_WINE_RUN}")
velkor_warnings(study_app_wine_tests)
gtest_discover_tests(study_app_wine_tests TEST_PREFIX "wine." DISCOVERY_TIMEOUT 60
  PROPERTIES RESOURCE_LOCK port7379 TIMEOUT 240)
