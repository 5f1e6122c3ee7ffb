/*
 * Checks VelkorSession and the device fingerprint functions through their public members. It
 * covers briefing types chosen from the active group, the exported JSON and its key order, and
 * generated identity values. It also covers flight points kept per approach, with times measured
 * from the latest recording start. The fingerprint is checked against a known machine identity,
 * this machine and a failing reader. Each test builds its own sessions, so no session state passes
 * between tests.
 */
#include <gtest/gtest.h>

#include <set>

#include "test_support.h"
#include "study_server/study/velkor_session.h"

namespace velkor {
namespace {

// One row per case: the assigned group, the override set after construction, and the active group
// and briefing types the session must then report.
struct GroupCase {
    std::string group;
    std::optional<std::string> override_group;
    std::string active;
    std::string type_1;
    std::string type_2;
};

class BriefingTypes : public ::testing::TestWithParam<GroupCase> {};

TEST_P(BriefingTypes, FollowTheActiveGroupWhileExportKeepsTheAssignedOne) {
    const auto& c = GetParam();
    VelkorSession session("ABCD", c.group, "0123456789abcdef");
    session.group_override = c.override_group;
    EXPECT_EQ(session.get_active_group(), c.active);
    EXPECT_EQ(session.get_briefing_type(1), c.type_1);
    EXPECT_EQ(session.get_briefing_type(2), c.type_2);
    EXPECT_EQ(session.get_briefing_type(7), c.type_2);  // anything but 1 is approach 2
    const auto exported = session.export_session_data();
    // Export reports the assigned group even when an override changes the active one, while the
    // exported types follow the active group (assigned B, override A: group B, types video then
    // pdf).
    EXPECT_EQ(exported["group"], c.group);
    EXPECT_EQ(exported["briefing_type_1"], c.type_1);
    EXPECT_EQ(exported["briefing_type_2"], c.type_2);
}

// Rows five and six show that an override of "C" reports pdf first, as B does, and that an empty
// override is ignored, so the assigned group stays active.
INSTANTIATE_TEST_SUITE_P(Groups, BriefingTypes,
                         ::testing::Values(GroupCase{"A", std::nullopt, "A", "video", "pdf"},
                                           GroupCase{"B", std::nullopt, "B", "pdf", "video"},
                                           GroupCase{"B", "A", "A", "video", "pdf"},
                                           GroupCase{"A", "B", "B", "pdf", "video"},
                                           GroupCase{"A", "C", "C", "pdf", "video"},
                                           GroupCase{"B", "", "B", "pdf", "video"}));

TEST(VelkorSession, ExportsItsMembersInOrder) {
    // The fourth constructor argument is the current page; dump() is compared as one string, so
    // the export must keep its keys in exactly this insertion order.
    VelkorSession session("QWER", "B", "0123456789abcdef", 5);
    session.is_test = true;
    session.current_approach = 2;
    EXPECT_EQ(session.export_session_data().dump(),
              R"({"participant_id":"QWER","group":"B","current_page":5,"current_approach":2,)"
              R"("briefing_type_1":"pdf","briefing_type_2":"video","is_test":true})");
    VelkorSession without_page("QWER", "B", "0123456789abcdef", std::nullopt);
    EXPECT_TRUE(without_page.export_session_data()["current_page"].is_null());
}

TEST(VelkorSession, FillsMissingOrEmptyIdentityAndKeepsGivenValues) {
    std::set<std::string> groups;
    // Odd i passes an empty id and even i passes none; both must be replaced by four capital
    // letters, and over 200 sessions with no group both A and B must turn up.
    for (int i = 0; i < 200; ++i) {
        VelkorSession session(i % 2 ? std::optional<std::string>("") : std::nullopt, std::nullopt, "f");
        ASSERT_EQ(session.participant_id.size(), 4u);
        for (const char c : session.participant_id) ASSERT_TRUE(c >= 'A' && c <= 'Z') << session.participant_id;
        groups.insert(session.group);
    }
    EXPECT_EQ(groups, (std::set<std::string>{"A", "B"}));

    VelkorSession given("WXYZ", "B", "0123456789abcdef", 7);
    EXPECT_EQ(given.participant_id, "WXYZ");
    EXPECT_EQ(given.group, "B");
    EXPECT_EQ(given.device_fingerprint, "0123456789abcdef");
    EXPECT_EQ(given.current_page, 7);
    // Fields not passed take their defaults: approach 1 and not a test session.
    EXPECT_EQ(given.current_approach, 1);
    EXPECT_FALSE(given.is_test);
}

TEST(VelkorSession, StoresPointsOnlyWhileRecordingWithElapsedTimeFromTheLatestStart) {
    VelkorSession session("ABCD", "A", "f");
    // With no recording start time set, points are refused and nothing is stored.
    EXPECT_FALSE(session.add_flight_data({{"altitude", 1}}, 1, 100.0));
    EXPECT_TRUE(session.flight_data_approach_1.empty());

    session.recording_start_time = 100.0;
    // The stored elapsed_time is replaced by the time passed minus the start: 100.5 - 100.0 = 0.5,
    // not the 99 the point carried.
    EXPECT_TRUE(session.add_flight_data({{"elapsed_time", 99}, {"altitude", 1}}, 1, 100.5));
    EXPECT_TRUE(session.add_flight_data({{"altitude", 2}}, 1, 102.0));
    // Approach numbers other than 1 and 2 are refused.
    EXPECT_FALSE(session.add_flight_data({{"altitude", 3}}, 3, 102.0));
    // A new start resets the base: the next point gets 111.25 - 110.0 = 1.25, while earlier points
    // keep the times they were stored with.
    session.recording_start_time = 110.0;
    EXPECT_TRUE(session.add_flight_data({{"altitude", 4}}, 1, 111.25));
    EXPECT_TRUE(session.add_flight_data({{"altitude", 5}}, 2, 112.0));

    ASSERT_EQ(session.flight_data_approach_1.size(), 3u);
    EXPECT_EQ(session.flight_data_approach_1[0]["altitude"], 1);
    EXPECT_DOUBLE_EQ(session.flight_data_approach_1[0]["elapsed_time"].get<double>(), 0.5);
    EXPECT_DOUBLE_EQ(session.flight_data_approach_1[1]["elapsed_time"].get<double>(), 2.0);
    EXPECT_EQ(session.flight_data_approach_1[2]["altitude"], 4);
    EXPECT_DOUBLE_EQ(session.flight_data_approach_1[2]["elapsed_time"].get<double>(), 1.25);
    ASSERT_EQ(session.flight_data_approach_2.size(), 1u);
}

TEST(DeviceFingerprint, IsTheStartOfTheSha256OfAddressHostAndProcessor) {
    // Known answer: printf '%s' "280223298567850-velkor-pc-Intel(R) ..." | sha256sum
    MachineIdentity identity{0xfedc922b3eaaULL, "velkor-pc", "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz"};
    // Known answer from the commented command; changing only the host name gives a different
    // 16-character value.
    EXPECT_EQ(fingerprint_of(identity), "9440e9c212702964");
    identity.host_name = "velkor-pc2";
    EXPECT_EQ(fingerprint_of(identity), "93fdc7d51a4a6dce");
}

TEST(DeviceFingerprint, IsStableOnThisComputer) {
    const std::string first = get_device_fingerprint();
    EXPECT_EQ(first.size(), 16u);
    // The value is 16 lowercase hex digits, the same on every call, and equal to the fingerprint
    // of the identity read from this machine.
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(get_device_fingerprint(), first);
    EXPECT_EQ(first, fingerprint_of(read_machine_identity()));
}

TEST(DeviceFingerprint, FallsBackToARandomValueAndLogsWhy) {
    test::TempFolder folder;
    test::LogFile log(folder.path() / "log.txt");
    const auto failing = []() -> MachineIdentity { throw std::runtime_error("no adapters readable"); };
    // When reading the identity throws, each call returns a fresh random 16-hex value and logs the
    // exception text once, so two calls give two differing values and two error records.
    const std::string first = get_device_fingerprint(failing);
    const std::string second = get_device_fingerprint(failing);
    EXPECT_EQ(first.size(), 16u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(first, second);
    EXPECT_EQ(log.count("[ERROR] Could not generate device fingerprint: no adapters readable"), 2);
}

}  // namespace
}  // namespace velkor
