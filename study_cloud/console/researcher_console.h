#pragma once
// The researcher's console under /researcher/ on the cloud service's port:
// sign-in with the researcher password, an overview of all participants,
// one page per participant with the quality and plots of each recording,
// downloads, withdrawal (delete) and the whole export as one zip.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "cloud_store.h"
#include "console_data.h"
#include "researcher_password.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace velkor::cloud {

struct ConsoleOptions {
    PasswordVerifier password;
    std::filesystem::path data_dir;                  // holds withdrawals.log and temporary zips
    std::function<void(const std::string&)> log;     // stdout when empty
    std::chrono::milliseconds failed_sign_in_pause{1000};
    std::chrono::minutes idle_session_limit{8 * 60};
};

class ResearcherConsole {
public:
    // The store must outlive the console; the console must outlive the server.
    ResearcherConsole(CloudStore& store, ConsoleOptions options);
    ~ResearcherConsole();
    ResearcherConsole(const ResearcherConsole&) = delete;
    ResearcherConsole& operator=(const ResearcherConsole&) = delete;

    void add_routes(httplib::Server& server);

    ConsoleData& data() { return data_; }

private:
    struct Sessions;

    bool signed_in(const httplib::Request& req);
    // Refuses (and answers) a request from another origin; true when refused.
    bool refuse_foreign(const httplib::Request& req, httplib::Response& res, bool state_changing);
    // Answers 401 unless signed in; true when refused.
    bool refuse_without_session(const httplib::Request& req, httplib::Response& res);

    void sign_in(const httplib::Request& req, httplib::Response& res);
    void sign_out(const httplib::Request& req, httplib::Response& res);
    void delete_participant(const httplib::Request& req, httplib::Response& res);
    void download(const httplib::Request& req, httplib::Response& res);
    void export_zip(const httplib::Request& req, httplib::Response& res);
    void note_progress(const httplib::Request& req, const httplib::Response& res);

    CloudStore& store_;
    ConsoleOptions options_;
    ConsoleData data_;
    std::unique_ptr<Sessions> sessions_;
    std::mutex sign_in_mutex_;
    std::mutex withdrawal_log_mutex_;
};

}  // namespace velkor::cloud
