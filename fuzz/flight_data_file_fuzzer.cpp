// The study application's reading of the flight-data file the bridge writes
// (any bytes: the file may be half written, or written by something else).

#include <cstdint>
#include <fstream>

#include "fuzz_support.h"
#include "study_server/app/app_log.h"
#include "study_server/study/flight_data_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto folder = velkor::fuzz::temp_folder("flight-data");
    static const bool log_open = velkor::open_app_log(folder / "log.txt");
    (void)log_open;
    const auto file = folder / "current_flight_data.json";
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                   static_cast<std::streamsize>(size));
    const auto reply = velkor::read_sim_status(file);
    (void)reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The log grows with every read; start it afresh now and then.
    static int runs = 0;
    if (++runs % 10000 == 0) velkor::open_app_log(folder / "log.txt"), std::filesystem::resize_file(folder / "log.txt", 0);
    return 0;
}
