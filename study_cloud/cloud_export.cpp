/*
 * Writes a study to a folder as CSV files: participants.csv with one row per participant,
 * recordings.csv as an index of recordings, and, for each recording, a CSV of its points plus its
 * raw JSON body. Each cell passes through csv_field, which quotes fields and makes cells that look
 * like formulas into text. CsvFile writes CRLF rows and reports write errors only when it is
 * closed, so every file must be closed to detect a full disk.
 */
#include "cloud_export.h"

#include "common/bounded_json.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>
#include <fstream>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace velkor::cloud {

namespace fs = std::filesystem;
using nlohmann::json;

// Point CSVs always start with these columns in this order, and any other keys follow in
// alphabetical order.
const std::vector<std::string> point_columns = {
    "elapsed_time", "aircraft", "altitude", "speed", "heading", "vs", "bank",
    "pitch", "fuel", "rpm", "n1", "lat", "lon", "timestamp"};

// Header order must match the field order of the row that export_study writes for each
// participant.
const std::vector<std::string> participant_columns = {
    "participant_id", "device_fingerprint", "group", "current_page", "is_test", "created_at",
    "consent_at", "pilot_certificate", "irl_hours", "msfs_years", "is_complete", "completed_at",
    "email", "consent_voucher", "consent_alpha_beta"};

namespace {

const std::vector<std::string> recording_columns = {
    "recording_id", "participant_id", "airport", "ac_type", "confidence", "briefing_type",
    "points", "received_at", "csv_file", "json_file", "version"};

// An absent value becomes an empty cell, and booleans are written as true or false.
std::string text(const std::optional<std::string>& value) { return value.value_or(""); }
std::string text(const std::optional<long long>& value) { return value ? std::to_string(*value) : ""; }
std::string text(bool value) { return value ? "true" : "false"; }
std::string text(const std::optional<bool>& value) { return value ? text(*value) : ""; }

// Strings are written without JSON quotes and null becomes empty; other values, including nested
// objects, are written as compact JSON.
std::string json_cell(const json& value) {
    if (value.is_null()) return "";
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
}

std::string number_cell(double value) { return json(value).dump(); }

class CsvFile {
public:
    // Binary mode writes the "\r\n" row ends unchanged on every platform.
    explicit CsvFile(const fs::path& file) : path_(file), out_(file, std::ios::trunc | std::ios::binary) {
        if (!out_) throw std::runtime_error("cannot write " + file.string() + "; check the output folder");
    }
    void row(const std::vector<std::string>& fields) {
        for (size_t i = 0; i < fields.size(); ++i) out_ << (i ? "," : "") << csv_field(fields[i]);
        out_ << "\r\n";
    }
    // Write errors appear only here, so skipping close would hide a failed or short file.
    void close() {
        out_.close();
        if (!out_) throw std::runtime_error("cannot write " + path_.string() + "; is the disk full?");
    }

private:
    fs::path path_;
    std::ofstream out_;
};

// Participant identifiers come from clients; only safe characters reach a file name.
std::string file_safe(const std::string& value) {
    // Characters other than letters, digits, '-' and '_' become '_', so "ab/c.d" gives "ab_c_d",
    // and the result is cut to 64 characters.
    std::string out;
    for (char c : value)
        out += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
    return out.substr(0, 64);
}

size_t write_points(const RecordingRecord& r, const fs::path& file) {
    json body = velkor::parse_outside_json(r.body);
    json points = json::array();
    // A body without a points array still produces a CSV with only the header row, and the point
    // count is 0.
    if (body.is_object() && body.contains("flight_data") && body["flight_data"].is_object() &&
        body["flight_data"].contains("points") && body["flight_data"]["points"].is_array())
        points = body["flight_data"]["points"];

    std::vector<std::string> columns = point_columns;
    std::set<std::string> extra;
    // Extra keys are gathered from every point first, so every row has the same columns even when
    // points differ.
    for (const json& p : points)
        if (p.is_object())
            for (const auto& [key, value] : p.items())
                if (std::find(point_columns.begin(), point_columns.end(), key) == point_columns.end()) extra.insert(key);
    columns.insert(columns.end(), extra.begin(), extra.end());

    CsvFile csv(file);
    csv.row(columns);
    for (const json& p : points) {
        std::vector<std::string> fields;
        for (const auto& column : columns)
            fields.push_back(p.is_object() && p.contains(column) ? json_cell(p[column]) : "");
        csv.row(fields);
    }
    csv.close();
    return points.size();
}

}  // namespace

namespace {

bool is_number(const std::string& text) {
    if (text.empty()) return false;
    char* end = nullptr;
    std::strtod(text.c_str(), &end);
    // strtod skips leading whitespace, so this check rejects it separately; "-12.5" counts as a
    // number, while "-1+2" and "\t5" do not.
    return end == text.c_str() + text.size() && !std::isspace(static_cast<unsigned char>(text.front()));
}

}  // namespace

std::string csv_field(const std::string& raw) {
    // A spreadsheet runs a cell that starts like this as a formula; the quote
    // mark makes it text. Numbers such as -12.5 stay numbers.
    std::string value = raw;
    // "=SUM(A1)" becomes "'=SUM(A1)", while "-12.5" is left as it is.
    if (!value.empty() && std::string_view("=+-@\t\r").find(value.front()) != std::string_view::npos &&
        !is_number(value))
        value.insert(0, 1, '\'');
    // Quoting happens after the formula guard, so the added quote mark ends up inside the quoted
    // field.
    if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
    std::string out = "\"";
    // Each double quote is doubled, so a"b becomes "a""b".
    for (char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

ExportSummary export_study(CloudStore& store, const fs::path& out_dir) {
    std::error_code ec;
    fs::create_directories(out_dir, ec);
    if (ec) throw std::runtime_error("cannot create " + out_dir.string() + ": " + ec.message());

    ExportSummary summary;
    CsvFile participants(out_dir / "participants.csv");
    participants.row(participant_columns);
    for (const auto& p : store.participants()) {
        participants.row({p.participant_id, p.device_fingerprint, p.group, std::to_string(p.current_page),
                          text(p.is_test), p.created_at, text(p.consent_at), text(p.pilot_certificate),
                          text(p.irl_hours), text(p.msfs_years), text(p.is_complete), text(p.completed_at),
                          text(p.email), text(p.consent_voucher), text(p.consent_alpha_beta)});
        ++summary.participants;
    }
    participants.close();

    CsvFile index(out_dir / "recordings.csv");
    index.row(recording_columns);
    for (const auto& r : store.recordings()) {
        // The recording id keeps file names unique even when two participant or airport names
        // sanitize to the same text.
        std::string stem = "recording-" + std::to_string(r.recording_id) + "-" + file_safe(r.participant_id) + "-" +
                           file_safe(r.airport);
        // The row count written into the index comes from the points array that write_points
        // actually read.
        size_t count = write_points(r, out_dir / (stem + ".csv"));
        std::ofstream raw(out_dir / (stem + ".json"), std::ios::trunc | std::ios::binary);
        raw << r.body;
        raw.close();
        if (!raw) throw std::runtime_error("cannot write " + (out_dir / (stem + ".json")).string());
        index.row({std::to_string(r.recording_id), r.participant_id, r.airport, r.ac_type, number_cell(r.confidence),
                   r.briefing_type, std::to_string(count), r.received_at, stem + ".csv", stem + ".json",
                   std::to_string(r.version)});
        ++summary.recordings;
    }
    index.close();
    return summary;
}

}  // namespace velkor::cloud
