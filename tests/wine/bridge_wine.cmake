# The Windows bridge under Wine against the Linux simulator stand-in. The
# stand-in's client built as SimConnect.dll for the tests stays in the
# Windows build folder: it is never part of dist-windows/.
set(VELKOR_WINDOWS_TEST_SIMCONNECT "${VELKOR_WINDOWS_DIST}/../build-windows/sim_standin/SimConnect.dll"
  CACHE FILEPATH "the stand-in's client built as SimConnect.dll for the Wine tests")
add_test(NAME wine.bridge_with_standin
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/bridge_under_wine.sh ${VELKOR_WINE_RUN}
          ${VELKOR_WINDOWS_DIST}/simconnect/velkor-tracker-bridge.exe ${VELKOR_WINDOWS_TEST_SIMCONNECT}
          $<TARGET_FILE:velkor-sim-standin>)
set_tests_properties(wine.bridge_with_standin PROPERTIES TIMEOUT 240)
