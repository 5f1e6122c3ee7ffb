#include <gtest/gtest.h>

#include "aircraft_name.h"

namespace simlink {
namespace {

struct NameCase {
    const char* path;
    const char* name;
};

class ExtractAircraftName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ExtractAircraftName, TakesTheFolderHoldingTheFile) {
    EXPECT_EQ(extractAircraftName(GetParam().path), GetParam().name);
}

// R"(C:\\aircraft.cfg)" holds two adjacent backslashes, so the folder between them is empty and
// the name is empty, not Unknown.
INSTANTIATE_TEST_SUITE_P(
    Paths, ExtractAircraftName,
    ::testing::Values(
        NameCase{R"(C:\MSFS\Official\Airplanes\Asobo_C172SP_AS1000\aircraft.cfg)", "C172SP_AS1000"},
        NameCase{"C:/MSFS/Official/Airplanes/Asobo_C172SP_AS1000/aircraft.cfg", "C172SP_AS1000"},
        NameCase{R"(C:\Airplanes/Asobo_TBM930\aircraft.cfg)", "TBM930"},  // mixed separators
        NameCase{R"(C:\Airplanes\asobo_X\aircraft.cfg)", "asobo_X"},      // prefix is case-sensitive
        NameCase{R"(C:\Airplanes\Asobo_\aircraft.cfg)", ""},              // exactly the prefix
        NameCase{R"(C:\Airplanes\Asobo\aircraft.cfg)", "Asobo"},          // shorter than the prefix
        NameCase{R"(C:\Airplanes\A320\config\aircraft.cfg)", "config"},
        NameCase{R"(C:\\aircraft.cfg)", ""},                               // empty folder name
        NameCase{"aircraft.cfg", "Unknown"},                               // no separator
        NameCase{R"(\aircraft.cfg)", "Unknown"},                           // separator at position 0
        NameCase{R"(Airplanes\aircraft.cfg)", "Unknown"},                  // only one separator
        NameCase{"", "Unknown"}));

}  // namespace
}  // namespace simlink
