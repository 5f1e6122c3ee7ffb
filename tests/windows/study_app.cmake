# The study application's Windows side.

# A stand-in for Microsoft Edge, for the window test under Wine
# (tests/wine/app_wine_test.cpp).
add_executable(fake_msedge ${CMAKE_CURRENT_LIST_DIR}/fake_msedge.cpp)
velkor_warnings(fake_msedge)
