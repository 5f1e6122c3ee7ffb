/*
 * Tests the client's pause, position and fuel commands against the fake function table. Each test
 * connects through the fixture, which clears the calls and output that connecting made. It then
 * scripts results with setResult or queueResults and checks the recorded calls, their text
 * arguments, the bytes passed to SimConnect_SetDataOnSimObject and the console lines. Position and
 * tank definitions are made lazily and kept only once they succeed, so later calls reuse them and
 * a failed attempt is repeated next time.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "client_fixture.h"

namespace simlink::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Args = std::vector<std::string>;

// Reads back the one double that a fuel set sent. A payload of any other size adds a failure and
// yields -1, so the comparison that follows fails visibly too.
double doubleOf(const FakeCall& call) {
    EXPECT_EQ(call.data.size(), sizeof(double));
    double value = -1;
    if (call.data.size() == sizeof(double)) std::memcpy(&value, call.data.data(), sizeof value);
    return value;
}

// Function names exactly as the fake records them, used to filter the call log.
const std::string kTransmit = "SimConnect_TransmitClientEvent";
const std::string kAdd = "SimConnect_AddToDataDefinition";
const std::string kSet = "SimConnect_SetDataOnSimObject";

// Before connect, every command must return false without reaching the table or printing anything.
// An empty call list proves that no function was even tried.
TEST_F(ClientTest, ActionsWhileNotConnectedReturnFalseSilently) {
    const std::vector<std::function<bool()>> actions{
        [&] { return client_->pauseRegular(); },
        [&] { return client_->unpause(); },
        [&] { return client_->pauseActive(); },
        [&] { return client_->pauseSim(); },
        [&] { return client_->setAircraftPosition(47.0, 11.0, 5000, 90); },
        [&] { return client_->positionAtRattenberg(); },
        [&] { return client_->setFuelDistribution(100, 100); },
        [&] { return client_->setStandardFuelLoad(); },
    };
    for (const auto& action : actions) EXPECT_FALSE(action());
    EXPECT_THAT(fake_.calls(), IsEmpty());
    EXPECT_EQ(out_.text(), "");
    EXPECT_EQ(err_.text(), "");
}

// One row per pause command: the member to call, the client event ID it must transmit, and the
// lines it prints before and after the transmit.
struct PauseCase {
    // Pointer to a no-argument member of the client, invoked below through client_.get()->*.
    bool (SimConnectClient::*action)();
    std::uint32_t eventId;
    const char* firstLine;
    const char* successLine;
    const char* failurePrefix;
};

class PauseActionTest : public ClientTest, public ::testing::WithParamInterface<PauseCase> {};

TEST_P(PauseActionTest, TransmitsItsEventAndReportsTheResult) {
    const PauseCase& c = GetParam();
    connect();
    // Results for the three transmits in order: OK, a positive value and a negative one. Once this
    // queue is used up, the default kSimOk would apply.
    fake_.queueResults(kTransmit, {kSimOk, 1, -3});

    // Only a negative result counts as failure here. The call that gets 1 still returns true and
    // prints the success line, while -3 returns false and prints the failure prefix followed by
    // the code.
    EXPECT_TRUE((client_.get()->*c.action)());
    EXPECT_TRUE((client_.get()->*c.action)()) << "a positive result is not a failure";
    EXPECT_FALSE((client_.get()->*c.action)());

    // Every transmit carries the same arguments except the event ID, all rendered as decimal text
    // by the fake.
    const Args expectedArgs{"0", std::to_string(c.eventId), "0", "1", "16"};
    const auto calls = fake_.calls();
    ASSERT_EQ(calls.size(), 3u);
    for (const FakeCall& call : calls) {
        EXPECT_EQ(call.function, kTransmit);
        EXPECT_EQ(call.args, expectedArgs);
    }
    // Each call prints its first line and then exactly one result line, so three calls give six
    // lines.
    EXPECT_THAT(outLines(), ElementsAre(c.firstLine, c.successLine, c.firstLine, c.successLine, c.firstLine,
                                        std::string(c.failurePrefix) + "-3"));
}

INSTANTIATE_TEST_SUITE_P(
    Pauses, PauseActionTest,
    ::testing::Values(
        PauseCase{&SimConnectClient::pauseRegular, 4, "[DEBUG] Triggering regular pause (P key equivalent)",
                  "[DEBUG] Pause event sent successfully", "[DEBUG] Pause event failed: "},
        PauseCase{&SimConnectClient::unpause, 5, "[DEBUG] Force unpause", "[DEBUG] Unpause event sent successfully",
                  "[DEBUG] Unpause event failed: "},
        PauseCase{&SimConnectClient::pauseActive, 6, "[DEBUG] Triggering active pause (position only)",
                  "[DEBUG] Active pause event sent successfully", "[DEBUG] Active pause event failed: "},
        PauseCase{&SimConnectClient::pauseSim, 7, "[DEBUG] Triggering sim pause (dev mode)",
                  "[DEBUG] Sim pause event sent successfully", "[DEBUG] Sim pause event failed: "}));

// Two calls, but the definition line appears only after the first one, and only one
// AddToDataDefinition is recorded.
TEST_F(ClientTest, RattenbergPositionIsDefinedOnceAndSentAs56Bytes) {
    connect();
    ASSERT_TRUE(client_->positionAtRattenberg());
    ASSERT_TRUE(client_->positionAtRattenberg());

    // The printed coordinates are shortened by the stream's default precision, while the bytes
    // checked below carry the full values.
    const std::string first = "[DEBUG] Setting aircraft position: 47.4318, 11.9397 at 9000ft, heading 207\xC2\xB0";
    EXPECT_THAT(outLines(), ElementsAre(first, "[DEBUG] Position data definition created",
                                        "[DEBUG] Position command sent successfully", first,
                                        "[DEBUG] Position command sent successfully"));
    const auto definitions = fake_.calls(kAdd);
    ASSERT_EQ(definitions.size(), 1u);
    // A single definition, ID 100, covers the whole position structure; "null" is how the fake
    // renders a null units pointer.
    EXPECT_EQ(definitions[0].args, (Args{"100", "Initial Position", "null", "12", "0", "4294967295"}));

    const auto sets = fake_.calls(kSet);
    ASSERT_EQ(sets.size(), 2u);
    // The last argument is the unit size: 56 bytes, matching the payload length asserted next.
    EXPECT_EQ(sets[0].args, (Args{"100", "0", "0", "0", "56"}));
    ASSERT_EQ(sets[0].data.size(), 56u);
    // The payload is copied into the struct field by field so it is read exactly as the client
    // laid it out.
    InitPosition sent{};
    std::memcpy(&sent, sets[0].data.data(), sizeof sent);
    // Exact equality: the struct must carry the unrounded values, unlike the printed line.
    EXPECT_EQ(sent.latitude, 47.43183333333333);
    EXPECT_EQ(sent.longitude, 11.939666666666668);
    EXPECT_EQ(sent.altitude, 9000.0);
    EXPECT_EQ(sent.pitch, 0.0);
    EXPECT_EQ(sent.bank, 0.0);
    EXPECT_EQ(sent.heading, 207.0);
    EXPECT_EQ(sent.onGround, 0u);
    EXPECT_EQ(sent.airspeed, 220u);
}

// A failed definition is not remembered as made. Nothing is sent that time, and the next call
// defines again before sending.
TEST_F(ClientTest, FailedPositionDefinitionSendsNothingAndIsRetried) {
    connect();
    // Only the first AddToDataDefinition fails; later calls fall back to kSimOk.
    fake_.queueResults(kAdd, {-1});
    EXPECT_FALSE(client_->setAircraftPosition(46.5, -0.25, 1234.5, 359.9));
    EXPECT_THAT(outLines(), ElementsAre("[DEBUG] Setting aircraft position: 46.5, -0.25 at 1234.5ft, heading 359.9\xC2\xB0",
                                        "[DEBUG] Failed to create position data definition: -1"));
    EXPECT_THAT(fake_.calls(kSet), IsEmpty());

    out_.clear();
    EXPECT_TRUE(client_->setAircraftPosition(46.5, -0.25, 1234.5, 359.9));
    // Two definition calls in total: the failed one and the retry.
    EXPECT_EQ(fake_.calls(kAdd).size(), 2u);
    EXPECT_EQ(fake_.calls(kSet).size(), 1u);
    EXPECT_THAT(outLines(), ::testing::Contains("[DEBUG] Position data definition created"));
}

// A rejected set makes the call return false and the last line carry the raw code.
TEST_F(ClientTest, RejectedPositionCommandReportsItsCode) {
    connect();
    fake_.setResult(kSet, -7);
    EXPECT_FALSE(client_->positionAtRattenberg());
    EXPECT_EQ(outLines().back(), "[DEBUG] Position command failed: -7");
}

// Standard load is 2500 kg per main tank. The definitions line is printed between the main-tank
// lines and the center line, which shows that definitions are made at that point in the sequence.
TEST_F(ClientTest, StandardFuelLoadPrintsDefinesAndSendsAllThreeTanks) {
    connect();
    ASSERT_TRUE(client_->setStandardFuelLoad());
    EXPECT_THAT(outLines(), ElementsAre("[DEBUG] Setting standard fuel load: 5T total (2.5T per tank)",
                                        "[DEBUG] Setting fuel distribution:",
                                        "  Left Main: 2500 kg (659.03 gallons, expect ~3125 L)",
                                        "  Right Main: 2500 kg (659.03 gallons, expect ~3125 L)",
                                        "[DEBUG] Tank fuel data definitions created (L/C/R)",
                                        "  Center Tank: 0 kg (0 gallons) - ZEROED",
                                        "[DEBUG] Fuel distribution set successfully (L/C/R)"));
    const auto definitions = fake_.calls(kAdd);
    ASSERT_EQ(definitions.size(), 3u);
    // One definition per tank, IDs 103 to 105, each a single value in gallons.
    EXPECT_EQ(definitions[0].args, (Args{"103", "FUEL TANK LEFT MAIN QUANTITY", "gallons", "4", "0", "4294967295"}));
    EXPECT_EQ(definitions[1].args, (Args{"104", "FUEL TANK RIGHT MAIN QUANTITY", "gallons", "4", "0", "4294967295"}));
    EXPECT_EQ(definitions[2].args, (Args{"105", "FUEL TANK CENTER QUANTITY", "gallons", "4", "0", "4294967295"}));

    const auto sets = fake_.calls(kSet);
    ASSERT_EQ(sets.size(), 3u);
    const char* ids[] = {"103", "104", "105"};
    // 2500 kg is sent as 659.03 gallons after the cut to hundredths, and the center tank is always
    // sent 0.
    const double gallons[] = {659.03, 659.03, 0.0};
    for (std::size_t i = 0; i < 3; ++i) {
        // Each set sends one element with a unit size of 8, one double.
        EXPECT_EQ(sets[i].args, (Args{ids[i], "0", "0", "0", "8"}));
        EXPECT_DOUBLE_EQ(doubleOf(sets[i]), gallons[i]);
    }

    // Definitions are made once.
    fake_.clearCalls();
    out_.clear();
    // The second call shows no AddToDataDefinition and no definitions line, so the tank
    // definitions persist across calls.
    ASSERT_TRUE(client_->setFuelDistribution(1000, 0));
    EXPECT_THAT(fake_.calls(kAdd), IsEmpty());
    EXPECT_THAT(outLines(), ElementsAre("[DEBUG] Setting fuel distribution:",
                                        "  Left Main: 1000 kg (263.61 gallons, expect ~1250 L)",
                                        "  Right Main: 0 kg (0 gallons, expect ~0 L)",
                                        "  Center Tank: 0 kg (0 gallons) - ZEROED",
                                        "[DEBUG] Fuel distribution set successfully (L/C/R)"));
}

// Left and right get the same weight, so both must carry the same cut value, and the center tank
// is checked on its own.
TEST_F(ClientTest, FuelIsCutToHundredthsOfAGallon) {
    connect();
    struct Case {
        double kilograms;
        double gallons;
    };
    // 263.6149..., 659.0373..., 0.2636..., 1.0018... (never rounded up)
    const Case cases[] = {{1000, 263.61}, {2500, 659.03}, {1, 0.26}, {3.8, 1.0}, {0, 0}};
    for (const Case& c : cases) {
        fake_.clearCalls();
        ASSERT_TRUE(client_->setFuelDistribution(c.kilograms, c.kilograms));
        const auto sets = fake_.calls(kSet);
        ASSERT_EQ(sets.size(), 3u);
        EXPECT_DOUBLE_EQ(doubleOf(sets[0]), c.gallons) << c.kilograms << " kg";
        EXPECT_DOUBLE_EQ(doubleOf(sets[1]), c.gallons) << c.kilograms << " kg";
        // An exact comparison: the center tank must get exactly zero, not merely a value near it.
        EXPECT_EQ(doubleOf(sets[2]), 0.0) << "centre tank always empty";
    }
}

// When any tank definition fails, all three are still attempted and nothing is set. The next call
// defines all three again, including the ones that had succeeded.
TEST_F(ClientTest, FailedTankDefinitionsAreAllTriedAndRetriedNextTime) {
    connect();
    fake_.queueResults(kAdd, {kSimOk, -5, kSimOk});
    EXPECT_FALSE(client_->setFuelDistribution(100, 200));
    EXPECT_EQ(fake_.calls(kAdd).size(), 3u);
    EXPECT_THAT(fake_.calls(kSet), IsEmpty());
    // Results are listed in definition order (left, right, center); kSimOk prints as 0.
    EXPECT_EQ(outLines().back(), "[DEBUG] Failed to create tank data definitions: 0, -5, 0");

    EXPECT_TRUE(client_->setFuelDistribution(100, 200));
    // Six in total: three from the failed attempt and three from the retry.
    EXPECT_EQ(fake_.calls(kAdd).size(), 6u);
    EXPECT_EQ(fake_.calls(kSet).size(), 3u);
}

// A failing tank set does not stop the others. All three are sent, the call returns false, and the
// summary lists every result code.
TEST_F(ClientTest, OneFailingTankStillSendsTheOthersAndReportsAllCodes) {
    connect();
    fake_.queueResults(kSet, {kSimOk, -9, 2});
    EXPECT_FALSE(client_->setFuelDistribution(100, 200));
    EXPECT_EQ(fake_.calls(kSet).size(), 3u);
    const auto lines = outLines();
    ASSERT_GE(lines.size(), 2u);
    // The center line still comes before the outcome line, even on failure.
    EXPECT_EQ(lines[lines.size() - 2], "  Center Tank: 0 kg (0 gallons) - ZEROED");
    EXPECT_EQ(lines.back(), "[DEBUG] Fuel distribution failed: Left=0, Right=-9, Center=2");
}

}  // namespace
}  // namespace simlink::testing
