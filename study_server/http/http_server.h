#pragma once
// The local HTTP server: one listening socket on 127.0.0.1 and one worker
// thread that handles every request strictly one after another (the
// participant session relies on that), each reply sent with
// "Connection: close" so an idle browser connection never holds the worker.

#include <filesystem>
#include <memory>
#include <string>

#include "study_server/http/study_api.h"

namespace velkor {

inline constexpr int kStudyPort = 7379;

class StudyHttpServer {
public:
    StudyHttpServer(StudyApi& api, std::filesystem::path static_dir);
    ~StudyHttpServer();  // stops and joins the server threads
    StudyHttpServer(const StudyHttpServer&) = delete;
    StudyHttpServer& operator=(const StudyHttpServer&) = delete;

    // Binds 127.0.0.1:`port` (0 = any free port). Returns an empty text on
    // success, else the system's error text. The port is never shared with
    // another socket, so a taken port is always reported.
    std::string bind(int port);
    int port() const;

    // Serves on a background thread until stop() or destruction.
    void start();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velkor
