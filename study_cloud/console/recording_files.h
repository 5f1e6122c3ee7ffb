#pragma once
// Downloads of one recording: a CSV with one row per point (the columns of
// the export) and a GPX track with times and altitudes for map tools.

#include <string>

#include "cloud_store.h"

namespace velkor::cloud {

std::string recording_csv(const RecordingRecord& recording);
// Points without a numeric lat/lon are left out; altitude (feet) becomes
// the elevation in metres, the point's timestamp its UTC time.
std::string recording_gpx(const RecordingRecord& recording);
// A file name stem such as "recording-12-ABCD-LOWI" (safe characters only).
std::string recording_file_stem(const RecordingRecord& recording);

}  // namespace velkor::cloud
