/*
 * Checks the export that turns a CloudStore into CSV files in an output folder. It writes
 * participants.csv with one row per participant and recordings.csv as an index with one row per
 * stored recording. For each recording it also writes a CSV of its flight points and the JSON body
 * exactly as stored. Tests fill the store through its own methods, call export_study, then read
 * the files back as CRLF-terminated rows. They also pin down how csv_field quotes and neutralises
 * cells, how identifiers become safe file names, and how a second version of a recording gets its
 * own files.
 */
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "cloud_export.h"
#include "cloud_test_support.h"

namespace fs = std::filesystem;
using namespace velkor::cloud;

namespace {

// Binary mode keeps the CRLF line ends intact for lines_of.
std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Splits on CRLF only. A trailing piece without CRLF is not returned, and the check below then
// fails the test, so "a\r\nb" yields {"a"} plus a failure.
std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> lines;
    std::string text = read_text(file);
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "every row ends with CRLF";
    return lines;
}

class ExportTest : public ::testing::Test {
protected:
    // The store is released before its directory is removed, so its database file is not deleted
    // while still open.
    void TearDown() override {
        store_.reset();
        fs::remove_all(dir_);
    }
    fs::path dir_ = velkor::cloud::testing::make_temp_dir("velkor-cloud-export");
    // Declared after dir_, so the directory already exists when the store opens in it.
    std::unique_ptr<CloudStore> store_ = std::make_unique<CloudStore>(dir_);
};

}  // namespace

TEST_F(ExportTest, WritesEveryParticipantFieldAndOneRowPerPoint) {
    ASSERT_EQ(store_->create_participant("ABCD", "A", "fp-1"), CreateOutcome::created);
    ASSERT_EQ(store_->create_participant("EFGH", "B", "fp-2"), CreateOutcome::created);
    store_->give_consent("ABCD");
    store_->update_progress("ABCD", 9);
    store_->update_info("ABCD", "PPL, IR", 250, 4);
    // The email contains double quotes, so its field must come out quoted with each quote doubled.
    store_->complete("ABCD", {std::string("pilot \"x\"@example.org"), true, false});

    RecordingRecord r;
    r.participant_id = "ABCD";
    r.airport = "LOWI";
    r.ac_type = "C172";
    r.confidence = 2;
    r.briefing_type = "PDF";
    // Only the second point has a flaps key. The expected header ends with flaps, and the first
    // point's row leaves that last field empty.
    r.body = R"({"participant_id":"ABCD","airport":"LOWI","ac_type":"C172","confidence":2,"briefing_type":"PDF",)"
             R"("flight_data":{"points":[)"
             R"({"elapsed_time":0.2,"aircraft":"Cessna 172, G1000","altitude":5000.5,"speed":90,"heading":260,"vs":-500,"bank":0,"pitch":0,"fuel":40,"rpm":2300,"n1":0,"lat":47.26,"lon":11.35,"timestamp":1700000000.25},)"
             R"({"elapsed_time":0.4,"aircraft":"Cessna 172, G1000","altitude":4990,"speed":91,"heading":261,"vs":-520,"bank":0,"pitch":0,"fuel":39.9,"rpm":2300,"n1":0,"lat":47.261,"lon":11.349,"timestamp":1700000000.45,"flaps":10}]}})";
    ASSERT_EQ(store_->save_recording(r).outcome, SaveOutcome::saved);

    fs::path out = dir_ / "export";
    ExportSummary summary = export_study(*store_, out);
    EXPECT_EQ(summary.participants, 2u);
    EXPECT_EQ(summary.recordings, 1u);

    auto participants = lines_of(out / "participants.csv");
    ASSERT_EQ(participants.size(), 3u);
    EXPECT_EQ(participants[0],
              "participant_id,device_fingerprint,group,current_page,is_test,created_at,consent_at,pilot_certificate,"
              "irl_hours,msfs_years,is_complete,completed_at,email,consent_voucher,consent_alpha_beta");
    auto complete = store_->find("ABCD");
    // "PPL, IR" contains a comma and is therefore quoted. For EFGH, unset optional fields export
    // as empty fields, current_page as 1 and is_complete as false.
    EXPECT_EQ(participants[1], "ABCD,fp-1,A,9,false," + complete->created_at + "," + *complete->consent_at +
                                   ",\"PPL, IR\",250,4,true," + *complete->completed_at +
                                   ",\"pilot \"\"x\"\"@example.org\",true,false");
    EXPECT_EQ(participants[2], "EFGH,fp-2,B,1,false," + store_->find("EFGH")->created_at + ",,,,,false,,,,");

    auto index = lines_of(out / "recordings.csv");
    ASSERT_EQ(index.size(), 2u);
    EXPECT_EQ(index[0], "recording_id,participant_id,airport,ac_type,confidence,briefing_type,points,received_at,csv_file,json_file,version");
    std::string stem = "recording-1-ABCD-LOWI";
    // Confidence 2 is written as 2.0 and points counts the two entries. The stem joins recording
    // id, participant and airport.
    EXPECT_EQ(index[1], "1,ABCD,LOWI,C172,2.0,PDF,2," + store_->recordings()[0].received_at + "," + stem + ".csv," +
                            stem + ".json,1");

    auto points = lines_of(out / (stem + ".csv"));
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[0], "elapsed_time,aircraft,altitude,speed,heading,vs,bank,pitch,fuel,rpm,n1,lat,lon,timestamp,flaps");
    EXPECT_EQ(points[1], "0.2,\"Cessna 172, G1000\",5000.5,90,260,-500,0,0,40,2300,0,47.26,11.35,1700000000.25,");
    EXPECT_EQ(points[2], "0.4,\"Cessna 172, G1000\",4990,91,261,-520,0,0,39.9,2300,0,47.261,11.349,1700000000.45,10");
    EXPECT_EQ(read_text(out / (stem + ".json")), r.body);
}

TEST_F(ExportTest, FileNamesNeverLeaveTheExportFolder) {
    ASSERT_EQ(store_->create_participant("../../evil", "A", "fp"), CreateOutcome::created);
    // In the expected file names, each of the six dot and slash characters of "../../evil" becomes
    // an underscore, giving "______evil".
    RecordingRecord r{0, "../../evil", "VQPR", "X", 3, "VID", R"({"flight_data":{"points":[]}})", ""};
    ASSERT_EQ(store_->save_recording(r).outcome, SaveOutcome::saved);
    fs::path out = dir_ / "nested" / "export";
    export_study(*store_, out);
    EXPECT_TRUE(fs::exists(out / "recording-1-______evil-VQPR.csv"));
    EXPECT_TRUE(fs::exists(out / "recording-1-______evil-VQPR.json"));
    // An empty points array still gives a file holding only its header row.
    EXPECT_EQ(lines_of(out / "recording-1-______evil-VQPR.csv").size(), 1u);
    EXPECT_FALSE(fs::exists(dir_ / "evil-VQPR.csv"));
}

TEST(CsvField, QuotesOnlyWhatNeedsIt) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"}, {"", ""}, {"a,b", "\"a,b\""}, {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""}, {"cr\r", "\"cr\r\""},
        // Formulas become text; numbers stay numbers.
        {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        {"+1-2", "'+1-2"}, {"-2+3", "'-2+3"}, {"@SUM(A1)", "'@SUM(A1)"}, {"\tcmd", "'\tcmd"},
        {"\r=1", "\"'\r=1\""}, {"-12.5", "-12.5"}, {"+3", "+3"}, {"-1e3", "-1e3"}, {"a=b", "a=b"}};
    // A cell is quoted when it holds a comma, quote, CR or LF. Text starting with =, +, -, @, tab
    // or CR gets a leading apostrophe unless it reads as a number such as -12.5 or -1e3. When both
    // rules apply, the apostrophe goes inside the quotes.
    for (const auto& [in, out] : cases) EXPECT_EQ(csv_field(in), out) << in;
}

TEST_F(ExportTest, AFurtherVersionOfARecordingIsExportedBesideTheFirst) {
    ASSERT_EQ(store_->create_participant("ABCD", "A", "fp-1"), CreateOutcome::created);
    RecordingRecord r{0, "ABCD", "LOWI", "C172", 3, "VID", R"({"flight_data":{"points":[{"altitude":1}]}})", ""};
    ASSERT_EQ(store_->save_recording(r).version, 1);
    r.body = R"({"flight_data":{"points":[{"altitude":2},{"altitude":3}]}})";
    const SaveResult second = store_->save_recording(r);
    ASSERT_EQ(second.outcome, SaveOutcome::saved);
    EXPECT_EQ(second.version, 2);

    fs::path out = dir_ / "export";
    EXPECT_EQ(export_study(*store_, out).recordings, 2u);
    auto index = lines_of(out / "recordings.csv");
    ASSERT_EQ(index.size(), 3u);
    // The last index column is the version, so the two rows must end in 1 and 2.
    EXPECT_EQ(index[1].substr(index[1].rfind(',')), ",1");
    EXPECT_EQ(index[2].substr(index[2].rfind(',')), ",2");
    EXPECT_EQ(lines_of(out / "recording-1-ABCD-LOWI.csv").size(), 2u);
    // Each version gets its own points file: the header plus one point, then the header plus two
    // points.
    EXPECT_EQ(lines_of(out / "recording-2-ABCD-LOWI.csv").size(), 3u);
}
