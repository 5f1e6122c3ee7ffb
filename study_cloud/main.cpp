// velkor-study-cloud: the reference study cloud service, and the
// researcher's export of what it holds.

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api_key.h"
#include "common/private_files.h"
#include "cloud_export.h"
#include "cloud_service.h"
#include "cloud_store.h"
#include "researcher_console.h"
#include "researcher_password.h"
#include "stop_signal.h"

namespace fs = std::filesystem;
using namespace velkor::cloud;

namespace {

// Printed for --help and after every UsageError.
const char* const usage =
    "usage: velkor-study-cloud --data DIR [--listen HOST:PORT] [--media DIR]\n"
    "       velkor-study-cloud export --data DIR --out DIR\n"
    "\n"
    "  --data DIR          folder of the database and settings.json (created if needed)\n"
    "  --listen HOST:PORT  address to serve on (default 127.0.0.1:7380; port 0 picks a free one)\n"
    "  --media DIR         folder holding vid01.mov and vid02.mov (default DATA/media)\n"
    "  --out DIR           export: folder for the CSV and JSON files\n"
    "\n"
    "The API key is DO_API_KEY from the environment, else DO_API_KEY in DATA/settings.json;\n"
    "on a first start without either a new key is written there.\n"
    "The researcher console is at /researcher/ on the same address. Its password is\n"
    "VELKOR_RESEARCHER_PASSWORD from the environment, else from DATA/settings.json;\n"
    "on a first start without either a new password is generated and shown once.\n";

// Kept apart from other errors so main can print the usage and exit with 2 instead of 1.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads "--name value" pairs; every option takes exactly one value.
std::map<std::string, std::string> parse_options(const std::vector<std::string>& args,
                                                 const std::vector<std::string>& allowed) {
    // A repeated option keeps its last value: "--data a --data b" gives b; the value is taken
    // verbatim even if it starts with "--".
    std::map<std::string, std::string> options;
    for (size_t i = 0; i < args.size(); ++i) {
        if (std::find(allowed.begin(), allowed.end(), args[i]) == allowed.end())
            throw UsageError("unknown argument '" + args[i] + "'");
        if (i + 1 >= args.size()) throw UsageError(args[i] + " needs a value");
        options[args[i]] = args[i + 1];
        ++i;
    }
    return options;
}

std::pair<std::string, int> parse_listen(const std::string& text) {
    // The last colon splits, so a host holding colons still parses: "[::1]:8080" gives host
    // "[::1]" and port 8080; colon 0 means an empty host.
    auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) throw UsageError("--listen takes HOST:PORT, e.g. 127.0.0.1:7380");
    std::string host = text.substr(0, colon);
    std::string port_text = text.substr(colon + 1);
    // At most five digits keeps std::stoi from overflowing; "65536" passes that test but fails the
    // range, and "00080" reads as 80.
    if (port_text.empty() || port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(port_text) > 65535)
        throw UsageError("--listen: '" + port_text + "' is not a port number (0 to 65535)");
    return {host, std::stoi(port_text)};
}

fs::path data_folder(const std::map<std::string, std::string>& options) {
    auto it = options.find("--data");
    if (it == options.end()) throw UsageError("give the data folder with --data DIR");
    // Made absolute and created if missing; an existing folder is not an error.
    fs::path dir = fs::absolute(it->second);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw std::runtime_error("cannot create the data folder " + dir.string() + ": " + ec.message());
    return dir;
}

int run_export(const std::vector<std::string>& args) {
    auto options = parse_options(args, {"--data", "--out"});
    if (!options.count("--out")) throw UsageError("give the export folder with --out DIR");
    // The data folder is created even here, so the database check below is what catches a wrong
    // --data.
    fs::path data = data_folder(options);
    if (!fs::exists(data / CloudStore::database_file_name))
        throw std::runtime_error("no study database in " + data.string() + "; check --data");
    CloudStore store(data);
    fs::path out = fs::absolute(options["--out"]);
    ExportSummary summary = export_study(store, out);
    std::cout << "[OK] Exported " << summary.participants << " participants and " << summary.recordings
              << " recordings to " << out.string() << std::endl;
    return 0;
}

int run_service(const std::vector<std::string>& args) {
    auto options = parse_options(args, {"--data", "--listen", "--media"});
    // --listen is checked before the data folder is created, so a bad address leaves nothing
    // behind.
    auto [host, port] = parse_listen(options.count("--listen") ? options["--listen"] : "127.0.0.1:7380");
    fs::path data = data_folder(options);
    // The media folder is never created; a missing one only draws the warning below.
    fs::path media = options.count("--media") ? fs::absolute(options["--media"]) : data / "media";

    const char* env_key = std::getenv("DO_API_KEY");
    // A set but empty DO_API_KEY is passed as a value, not as unset.
    ApiKey key = resolve_api_key(data, env_key ? std::optional<std::string>(env_key) : std::nullopt);
    switch (key.origin) {
        case KeyOrigin::environment: std::cout << "[OK] API key from DO_API_KEY" << std::endl; break;
        case KeyOrigin::settings_file:
            std::cout << "[OK] API key from " << (data / "settings.json").string() << std::endl;
            break;
        case KeyOrigin::generated:
            std::cout << "[OK] Generated a new API key in " << (data / "settings.json").string()
                      << "; give the study application the same DO_API_KEY" << std::endl;
            break;
    }

    const char* env_password = std::getenv("VELKOR_RESEARCHER_PASSWORD");
    // The API key is resolved first because the password must differ from it.
    ResearcherPassword password = resolve_researcher_password(
        data, env_password ? std::optional<std::string>(env_password) : std::nullopt, key.value);
    switch (password.origin) {
        case PasswordOrigin::environment:
            std::cout << "[OK] Researcher password from VELKOR_RESEARCHER_PASSWORD" << std::endl;
            break;
        case PasswordOrigin::settings_file:
            std::cout << "[OK] Researcher password from " << (data / "settings.json").string() << std::endl;
            break;
        case PasswordOrigin::generated:
            // The only place the generated password is shown; settings.json keeps just its hash.
            std::cout << "[OK] Generated the researcher password: " << password.generated
                      << "\n     It is shown only now; note it. Only its hash is kept in "
                      << (data / "settings.json").string() << std::endl;
            break;
    }

    CloudStore store(data);
    std::cout << "[OK] Database " << (data / CloudStore::database_file_name).string() << std::endl;
    // The console is declared before the service, so it outlives the service whose route hook
    // refers to it.
    ResearcherConsole console(store, {.password = password.verifier, .data_dir = data, .log = {}});
    if (!fs::is_directory(media))
        std::cout << "[WARNING] No media folder " << media.string()
                  << "; put vid01.mov and vid02.mov there for the video briefings" << std::endl;

    CloudService service(store, {.api_key = key.value,
                                 .media_dir = media,
                                 .log = {},
                                 .add_routes = [&console](httplib::Server& server) { console.add_routes(server); }});
    // Installed before bind and run, as stop_on_signal wants to be called before other threads
    // start.
    stop_on_signal([&service] { service.stop(); });
    int bound = service.bind(host, port);
    // Shows the port actually bound, which differs from the option when port 0 was given.
    std::cout << "[OK] Listening on http://" << host << ":" << bound << std::endl;
    std::cout << "[OK] Researcher console: http://" << host << ":" << bound << "/researcher/" << std::endl;
    // run returns false when the server ends without being stopped, which exits with 1.
    if (!service.run()) throw std::runtime_error("the server stopped unexpectedly");
    std::cout << "[OK] Stopped" << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    velkor::make_new_files_private();
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        // --help is recognised only as the first argument.
        if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
            std::cout << usage;
            return 0;
        }
        // "export" as the first word selects the export; the remaining arguments are its options.
        if (!args.empty() && args[0] == "export") return run_export({args.begin() + 1, args.end()});
        return run_service(args);
    } catch (const UsageError& e) {
        std::cerr << "[ERROR] " << e.what() << "\n\n" << usage;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "[ERROR] " << e.what() << std::endl;
        return 1;
    }
}
