# Libraries for the Windows build, all from Debian: cpp-httplib's header from
# its source package (scripts/fetch-httplib-header.sh), nlohmann-json's
# installed headers, and GoogleTest built from the sources libgtest-dev ships.
# They get the target names the Linux build uses, so the rest of the project
# links them the same way.

# Static runtime: the programs then need no DLL beside the system's.
add_link_options(-static -static-libgcc -static-libstdc++)
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE)

find_path(VELKOR_HTTPLIB_DIR httplib.h
  PATHS ${PROJECT_SOURCE_DIR}/deps/cpp-httplib NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT VELKOR_HTTPLIB_DIR)
  message(FATAL_ERROR "deps/cpp-httplib/httplib.h is missing: run bash scripts/install-deps.sh --windows")
endif()
add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED GLOBAL)
target_include_directories(PkgConfig::HTTPLIB SYSTEM INTERFACE ${VELKOR_HTTPLIB_DIR})
target_link_libraries(PkgConfig::HTTPLIB INTERFACE ws2_32)

# Only nlohmann's own folder is made visible: the host's /usr/include must
# never reach the cross compiler.
set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
if(NOT EXISTS /usr/include/nlohmann/json.hpp)
  message(FATAL_ERROR "nlohmann-json3-dev is missing: run bash scripts/install-deps.sh --windows")
endif()
file(MAKE_DIRECTORY ${host_headers})
file(CREATE_LINK /usr/include/nlohmann ${host_headers}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${host_headers})

if(VELKOR_BUILD_TESTS)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # googletest's own build defines the GTest:: names.
  include(GoogleTest)
endif()
