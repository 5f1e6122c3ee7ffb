// The outbox's reading of its entry files (written by an earlier run, maybe
// cut short or damaged): one entry is put in place and the sender makes its
// pass against a fake cloud on a loopback port that takes every call.

#include <chrono>
#include <cstdint>
#include <fstream>
#include <thread>

#include <httplib.h>

#include "fuzz_support.h"
#include "study_server/app/app_log.h"
#include "study_server/cloud/outbox.h"

namespace {

struct FakeCloud {
    FakeCloud() {
        server.Post(R"(/.*)", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"success":true,"recording_id":1})", "application/json");
        });
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
    }
    httplib::Server server;
    int port = 0;
    std::thread thread;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FakeCloud* cloud = new FakeCloud;  // serves until the process ends
    static const auto folder = velkor::fuzz::temp_folder("outbox");
    static const bool log_open = velkor::open_app_log(folder / "log.txt");
    (void)log_open;
    static velkor::CloudClient client("http://127.0.0.1:" + std::to_string(cloud->port), std::string(64, 'k'),
                                      {std::chrono::milliseconds(1000), std::chrono::milliseconds(2000)});

    const auto outbox_dir = folder / "outbox";
    std::filesystem::remove_all(outbox_dir);
    std::filesystem::create_directories(outbox_dir);
    std::ofstream(outbox_dir / "00000001.update-progress.ABCD.json", std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    {
        velkor::Outbox outbox(outbox_dir, client, {std::chrono::milliseconds(60'000), std::chrono::milliseconds(60'000)});
        outbox.start_sender();
        // The first pass sends the entry or keeps it aside.
        for (int i = 0; i < 400 && !outbox.waiting().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::filesystem::resize_file(folder / "log.txt", 0);
    return 0;
}
