// Log lines under a comma-decimal locale: the window toolkit sets the process
// locale from the user's environment, and a German participant's log must
// still read "120.5kts".

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>

#include "endpoints_fixture.h"

namespace velkor {
namespace {

using test::EndpointsFixture;

// Builds de_DE.UTF-8 from the system's locale sources into a folder of the
// test's own (no root needed) and makes it the process locale.
class CommaLocale : public EndpointsFixture {
protected:
    void SetUp() override {
        const std::string folder = locales_.path().string();
        const std::string command = "localedef -i de_DE -f UTF-8 '" + folder + "/de_DE.UTF-8' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0)
            << "localedef could not build de_DE.UTF-8; install the locales package (scripts/install-deps.sh)";
        ::setenv("LOCPATH", folder.c_str(), 1);
        ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
        char probe[16];
        std::snprintf(probe, sizeof probe, "%.1f", 120.5);
        ASSERT_EQ(std::string(probe), "120,5") << "the locale must write decimal commas for this test to mean anything";
    }
    void TearDown() override {
        std::setlocale(LC_ALL, "C");
        ::unsetenv("LOCPATH");
    }
    test::TempFolder locales_;
};

TEST_F(CommaLocale, LoggedNumbersKeepTheirDecimalPoint) {
    auto& api = start_with_session();
    std::ofstream(paths_.data_file, std::ios::binary)
        << R"({"altitude":2500.4,"airspeed_indicated":120.5,"fuel_quantity":1651.34,"aircraft_title":"C172"})";
    EXPECT_EQ(api.sim_status()["connected"], true);
    EXPECT_TRUE(log_.has("[SIMCONNECT] Connected - Aircraft: C172, Speed: 120.5kts, Alt: 2500ft, Fuel: 1651.3gal"))
        << log_.text();

    api.start_recording();
    for (int i = 0; i < 3; ++i) api.record_data_point({{"aircraft", "C172"}, {"speed", 120.5}});
    cloud_.answer("/api/save-flight-recording", 200, R"({"recording_id":"rec-1"})");
    api.stop_recording();
    EXPECT_EQ(payload_size_text(10'000), "9.77 KB (10,000 bytes)");
    EXPECT_TRUE(std::regex_search(log_.text(), std::regex(R"(JSON Blob Size: \d+\.\d\d KB \(\d+ bytes\))")))
        << log_.text();
}

}  // namespace
}  // namespace velkor
