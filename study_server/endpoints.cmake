# Session, cloud client, outbox and the study endpoints behind StudyApi.
add_library(velkor_study_endpoints STATIC
  ${CMAKE_CURRENT_LIST_DIR}/velkor_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cloud_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/outbox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recording_journal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flight_data_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/request_fields.cpp
  ${CMAKE_CURRENT_LIST_DIR}/study_endpoints.cpp
  ${CMAKE_CURRENT_LIST_DIR}/participant_entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recording_endpoints.cpp
)
# The one place that picks this library's platform files.
if(WIN32)
  target_sources(velkor_study_endpoints PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/machine_identity_windows.cpp
    ${CMAKE_CURRENT_LIST_DIR}/durable_file_windows.cpp)
  target_link_libraries(velkor_study_endpoints PRIVATE iphlpapi)
else()
  target_sources(velkor_study_endpoints PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/machine_identity_linux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/durable_file_linux.cpp)
endif()
target_include_directories(velkor_study_endpoints PUBLIC ${CMAKE_CURRENT_LIST_DIR})
# The core library (log, paths, settings) and the page generator belong to
# their own owners; they are linked by name whatever the order of definition.
target_link_libraries(velkor_study_endpoints
  PUBLIC nlohmann_json::nlohmann_json Threads::Threads
         $<TARGET_NAME_IF_EXISTS:velkor_study_core>
         $<TARGET_NAME_IF_EXISTS:velkor_pages>
  PRIVATE OpenSSL::Crypto PkgConfig::HTTPLIB
)
velkor_warnings(velkor_study_endpoints)

# Figures for the recording page's busiest endpoints (printed, never asserted).
if(TARGET velkor_study_core)
  add_executable(velkor_study_endpoints_bench ${PROJECT_SOURCE_DIR}/bench/study_endpoints_bench.cpp)
  target_link_libraries(velkor_study_endpoints_bench PRIVATE
    velkor_study_endpoints velkor_study_core PkgConfig::HTTPLIB)
  velkor_warnings(velkor_study_endpoints_bench)
endif()
