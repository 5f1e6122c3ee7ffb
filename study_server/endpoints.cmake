# Session, cloud client, outbox and the study endpoints behind StudyApi.
add_library(velkor_study_endpoints STATIC
  ${CMAKE_CURRENT_LIST_DIR}/study_endpoints.cpp
)
target_include_directories(velkor_study_endpoints PUBLIC ${CMAKE_CURRENT_LIST_DIR})
# The core library (log, paths, settings) and the page generator are defined
# by their own owners; link them once they exist, whatever the order of
# definition.
target_link_libraries(velkor_study_endpoints
  PUBLIC nlohmann_json::nlohmann_json
         $<TARGET_NAME_IF_EXISTS:velkor_study_core>
         $<TARGET_NAME_IF_EXISTS:velkor_pages>
  PRIVATE OpenSSL::Crypto PkgConfig::HTTPLIB Threads::Threads
)
velkor_warnings(velkor_study_endpoints)
