/*
 * Turns one stored recording's body into downloadable files: a CSV of every point member, a GPX
 * track and the file stem that names both. Each reads flight_data.points from the body text and
 * treats anything else as no points. A body that is not JSON therefore gives a header-only CSV and
 * an empty track.
 */
#include "recording_files.h"

#include "cloud_store.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>

#include <nlohmann/json.hpp>

#include "cloud_export.h"

namespace velkor::cloud {

using nlohmann::json;

namespace {

// Returns a copy of the points array, or an empty array for an unparsable or differently shaped
// body.
json points_of(const std::string& body_text) {
    json body = json::parse(body_text, nullptr, false);
    if (body.is_object() && body.contains("flight_data") && body["flight_data"].is_object() &&
        body["flight_data"].contains("points") && body["flight_data"]["points"].is_array())
        return body["flight_data"]["points"];
    return json::array();
}

// Strings go out without JSON quotes and null as an empty cell; other values are written as JSON
// text, e.g. true as true and {"a":1} as {"a":1}.
std::string cell(const json& value) {
    if (value.is_null()) return "";
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
}

std::string xml_escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

// Each byte that is not alphanumeric, '-' or '_' becomes '_', so a multi-byte character gives
// several; the result is cut to 64 characters.
std::string safe(const std::string& value) {
    std::string out;
    for (char c : value)
        out += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
    return out.substr(0, 64);
}

std::string iso_time(double epoch_seconds) { return utc_iso(epoch_seconds); }

// Missing, non-numeric and non-finite members all count as absent.
std::optional<double> number(const json& point, const char* member) {
    auto it = point.find(member);
    if (it == point.end() || !it->is_number()) return std::nullopt;
    double v = it->get<double>();
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

}  // namespace

// E.g. recording 12, participant "p 1", airport "ABCD" gives "recording-12-p_1-ABCD".
std::string recording_file_stem(const RecordingRecord& r) {
    return "recording-" + std::to_string(r.recording_id) + "-" + safe(r.participant_id) + "-" + safe(r.airport);
}

std::string recording_csv(const RecordingRecord& r) {
    json points = points_of(r.body);
    // Same columns as the export's per-recording files.
    std::vector<std::string> columns = point_columns;
    std::set<std::string> extra;
    for (const json& p : points)
        if (p.is_object())
            for (const auto& [key, value] : p.items())
                if (std::find(point_columns.begin(), point_columns.end(), key) == point_columns.end()) extra.insert(key);
    columns.insert(columns.end(), extra.begin(), extra.end());

    std::string out;
    auto row = [&out](const std::vector<std::string>& fields) {
        for (size_t i = 0; i < fields.size(); ++i) out += (i ? "," : "") + csv_field(fields[i]);
        out += "\r\n";
    };
    row(columns);
    for (const json& p : points) {
        std::vector<std::string> fields;
        // Each row has one field per column; members a point lacks, and every field of a
        // non-object point, are empty.
        for (const auto& column : columns) fields.push_back(p.is_object() && p.contains(column) ? cell(p[column]) : "");
        row(fields);
    }
    return out;
}

std::string recording_gpx(const RecordingRecord& r) {
    json points = points_of(r.body);
    std::string name = xml_escape(r.participant_id + " " + r.airport);
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<gpx version=\"1.1\" creator=\"velkor-study-cloud\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
        "  <metadata><name>" + name + "</name></metadata>\n"
        "  <trk><name>" + name + "</name><trkseg>\n";
    for (const json& p : points) {
        if (!p.is_object()) continue;
        auto lat = number(p, "lat");
        auto lon = number(p, "lon");
        // Points without finite lat and lon, or outside ±90 and ±180, are left out rather than
        // written as invalid track points.
        if (!lat || !lon || std::abs(*lat) > 90 || std::abs(*lon) > 180) continue;
        out += "    <trkpt lat=\"" + fixed(*lat, 7) + "\" lon=\"" + fixed(*lon, 7) + "\">";
        // The altitude is taken as feet and written in metres, so 1000 becomes 304.8.
        if (auto alt = number(p, "altitude")) out += "<ele>" + fixed(*alt * 0.3048, 1) + "</ele>";
        // Only timestamps above 0 and below 1e11 are treated as epoch seconds and written; others
        // leave out the time element.
        if (auto ts = number(p, "timestamp"); ts && *ts > 0 && *ts < 1e11) out += "<time>" + iso_time(*ts) + "</time>";
        out += "</trkpt>\n";
    }
    out += "  </trkseg></trk>\n</gpx>\n";
    return out;
}

}  // namespace velkor::cloud
