#include "standin_server.h"

#include "console_command.h"
#include "data_definition.h"
#include "flight_model.h"
#include "sim_variables.h"
#include "socket.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace standin {
namespace {

using Clock = std::chrono::steady_clock;
using simlink::InitPosition;
using wire::Op;
namespace exc = simlink::exception;

// A client that falls this far behind misses samples until it catches up;
// one that falls much further is dropped rather than let memory grow.
constexpr std::size_t kSkipSamplesAbove = 1u << 20;
// serveRequest stops adding samples once a backlog passes kSkipSamplesAbove (1 MiB); queue marks a
// client dead once its backlog passes this 16 MiB.
constexpr std::size_t kDropClientAbove = 16u << 20;
// How long finishQuit lets sendAll try to deliver each client's last messages.
constexpr auto kQuitFlushTimeout = std::chrono::seconds(2);

enum class PeriodKind : std::uint32_t { Never = 0, Once = 1, VisualFrame = 2, SimFrame = 3, Second = 4 };

// One data request as the client asked for it, plus its progress: periods counts the frames or
// seconds that came due, sent counts samples actually queued, and last holds the values of the
// last sample sent, for the changed-only test.
struct DataRequest {
    std::uint32_t defineId = 0;
    PeriodKind period = PeriodKind::VisualFrame;
    std::uint32_t flags = 0;
    std::uint32_t origin = 0;
    std::uint32_t interval = 0;
    std::uint32_t limit = 0;
    std::uint64_t periods = 0;
    std::uint32_t sent = 0;
    Clock::time_point nextSecond{};
    bool haveLast = false;
    std::vector<double> last;
};

const char* periodName(PeriodKind period) {
    switch (period) {
        case PeriodKind::Never: return "never";
        case PeriodKind::Once: return "once";
        case PeriodKind::VisualFrame: return "every visual frame";
        case PeriodKind::SimFrame: return "every simulation frame";
        case PeriodKind::Second: return "every second";
    }
    return "?";
}

// Upper-cases a copy byte by byte; the unsigned char cast keeps bytes above 127 from reaching
// toupper as negative values.
std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Client events the stand-in acts on, and the system events it raises.
const std::vector<std::string> kClientEvents{"PAUSE_TOGGLE", "PAUSE_ON", "PAUSE_OFF", "ACTIVE_PAUSE_TOGGLE",
                                             "SIM_PAUSE_TOGGLE"};
// Canonical spellings; raiseSystemEvent compares subscriptions against these exact strings.
const std::vector<std::string> kSystemEvents{"Sim", "Quit", "Pause", "Paused", "Unpaused"};

// Case-blind match that returns the canonical spelling, so a subscription to "paused" is stored as
// "Paused" and later matched by raiseSystemEvent.
std::optional<std::string> canonicalSystemEvent(const std::string& name) {
    for (const std::string& known : kSystemEvents) {
        if (upper(known) == upper(name)) return known;
    }
    return std::nullopt;
}

// Copies the whole struct as raw bytes, padding included, so the wire layout is the struct's
// memory layout on this machine.
template <typename Message>
std::vector<std::uint8_t> messageBytes(const Message& message) {
    std::vector<std::uint8_t> bytes(sizeof message);
    std::memcpy(bytes.data(), &message, sizeof message);
    return bytes;
}

// Zero-fills the message and sets the common header. size is the full struct size, so a fixed-size
// reply needs only its own fields filled in.
template <typename Message>
Message makeMessage(simlink::RecvId id) {
    Message message{};
    message.size = sizeof(Message);
    message.version = wire::kProtocolVersion;
    message.id = id;
    return message;
}

}  // namespace

class StandinServer::Impl {
public:
    // The listening socket opens here rather than in start(), so port() is known at once, and a
    // bad address or busy port throws from the constructor.
    explicit Impl(ServerOptions options)
        : options_(std::move(options)), model_(options_.scenario), aircraftPath_(options_.aircraftPath) {
        // The negated test also rejects NaN, which fails every comparison; isfinite rejects
        // infinity, which would make the frame period zero.
        if (!(options_.rateHz > 0) || !std::isfinite(options_.rateHz)) {
            throw std::invalid_argument("the frame rate must be a positive number of frames per second");
        }
        if (!(options_.timeScale > 0) || !std::isfinite(options_.timeScale)) {
            throw std::invalid_argument("the time scale must be a positive number");
        }
        // port_ keeps the port the listener reports, and the Accept command reuses it to listen
        // again after Refuse.
        listener_ = net::listenOn(options_.host, options_.port);
        port_ = net::localPort(listener_);
        log("listening on " + options_.host + ":" + std::to_string(port_) + ", flying '" + scenarioName() + "' at " +
            format(options_.rateHz) + " frames per second, time x" + format(options_.timeScale));
    }

    // Stopping first joins the loop thread before any member it uses is destroyed.
    ~Impl() { stop(); }

    std::uint16_t port() const { return port_; }

    void start() {
        // A second call while the thread exists does nothing.
        if (thread_.joinable()) return;
        thread_ = std::thread([this] { runLoop(); });
    }

    // Can be called repeatedly: the flag is atomic, the wakeup makes a pending poll return at
    // once, and join is skipped when no thread is joinable.
    void stop() {
        stopRequested_ = true;
        wakeup_.signal();
        if (thread_.joinable()) thread_.join();
    }

    // Called from the console thread. Parsing happens here so errors come back to the caller at
    // once, while the parsed command is only queued for the loop thread to run after the wakeup.
    // Returns the parse error, or empty text for a queued or blank line.
    std::string command(const std::string& line) {
        ParsedCommand parsed = parseCommand(line);
        if (!parsed.error.empty()) {
            log("[ERROR] " + parsed.error);
            return parsed.error;
        }
        if (!parsed.command) return "";
        {
            std::lock_guard lock(commandMutex_);
            commands_.push_back(std::move(*parsed.command));
        }
        wakeup_.signal();
        return "";
    }

    // True once finishQuit has told the clients and closed everything; false if the timeout passes
    // first. A plain stop() never sets quitDone_, so after it this waits out the timeout.
    bool waitForQuit(std::chrono::milliseconds timeout) {
        std::unique_lock lock(quitMutex_);
        return quitCv_.wait_for(lock, timeout, [this] { return quitDone_; });
    }

private:
    // Per-connection state. inbox gathers received bytes until whole frames are there; outbox
    // holds framed replies, with outStart marking how much has already gone out, so a partial send
    // need not shift the buffer. The maps hold what the client declared, keyed by the ids it
    // chose.
    struct Client {
        int id = 0;
        net::Socket socket;
        std::string name;
        bool opened = false;
        bool dead = false;
        wire::FrameBuffer inbox;
        std::vector<std::uint8_t> outbox;
        std::size_t outStart = 0;
        std::map<std::uint32_t, std::vector<Datum>> definitions;
        std::map<std::uint32_t, DataRequest> requests;
        std::map<std::uint32_t, std::string> mappedEvents;
        std::map<std::uint32_t, std::vector<std::uint32_t>> groups;
        std::map<std::uint32_t, std::string> subscriptions;  // event id -> system event

        std::size_t backlog() const { return outbox.size() - outStart; }
        std::string label() const { return "client " + std::to_string(id) + (name.empty() ? "" : " (" + name + ")"); }
    };

    // ---- logging ---------------------------------------------------------

    void log(const std::string& line) {
        // A line that already starts with '[' carries its own tag, as the error and warning lines
        // do; the rest get [STANDIN]. rfind from position 0 is a starts-with test.
        const std::string text = line.rfind('[', 0) == 0 ? line : "[STANDIN] " + line;
        // Without a log callback, lines go to standard error.
        if (options_.log) {
            options_.log(text);
        } else {
            std::cerr << text << std::endl;
        }
    }

    // Default stream formatting keeps six significant digits, so 1234567 prints as 1.23457e+06.
    static std::string format(double value) {
        std::ostringstream out;
        out << value;
        return out.str();
    }

    std::string scenarioName() const {
        return options_.scenario.name.empty() ? "unnamed scenario" : options_.scenario.name;
    }

    // ---- main loop -------------------------------------------------------

    void runLoop() {
        // The frame period comes from the rate: at 30 frames per second it is about 33.3 ms.
        const auto period =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / options_.rateHz));
        lastFrame_ = Clock::now();
        nextFrame_ = lastFrame_ + period;
        std::vector<net::PollItem> items;
        while (!stopRequested_ && !quitting_) {
            items.clear();
            // Poll items are laid out as the wakeup at 0, the listener at 1 while it is open, then
            // one per client in clients_ order. A client socket asks for writability only when it
            // has unsent bytes.
            items.push_back({wakeup_.fd(), true, false});
            const bool listening = listener_.valid();
            if (listening) items.push_back({listener_.fd(), true, false});
            const std::size_t firstClient = items.size();
            for (const auto& client : clients_) {
                items.push_back({client->socket.fd(), true, client->backlog() > 0});
            }
            // Poll waits in whole milliseconds: round up so a frame is never
            // early, and do not wait at all when the frame is less than 1 ms away.
            const auto wait = nextFrame_ - Clock::now();
            // With 1.2 ms left the poll waits 2 ms; with 0.8 ms left it does not wait.
            const std::int64_t waitMs =
                wait <= std::chrono::milliseconds(1) ? 0 : std::chrono::ceil<std::chrono::milliseconds>(wait).count();
            net::pollAll(items, std::chrono::milliseconds(waitMs));

            if (items[0].readable) {
                wakeup_.drain();
                runCommands();
                // A quit or stop skips the rest of this pass, and the loop condition then ends the
                // loop.
                if (quitting_ || stopRequested_) break;
            }
            // Rechecked because a Refuse command, run just above, may have closed the listener
            // after the poll.
            if (listening && listener_.valid() && items[1].readable) acceptClients();
            // Clients accepted just above have no poll entry yet, so the bound stops at the
            // sockets that were polled; new ones are read on the next pass.
            for (std::size_t i = 0; i < clients_.size() && firstClient + i < items.size(); ++i) {
                if (items[firstClient + i].readable) readClient(*clients_[i]);
            }
            const auto now = Clock::now();
            // At most one frame per pass. nextFrame_ advances by whole periods, so the rate holds
            // on average.
            if (now >= nextFrame_) {
                frame(now);
                nextFrame_ += period;
                if (nextFrame_ < now) nextFrame_ = now;  // running late: never try to catch up
            }
            // Writes whatever each live client's socket takes without blocking, then discards
            // clients marked dead during this pass.
            flushAll();
            removeDeadClients();
        }
        // Only a Quit command reaches finishQuit; stop() ends the loop without telling clients.
        if (quitting_) finishQuit();
        clients_.clear();
    }

    void runCommands() {
        // The queue is swapped out under the lock and the commands run without it, so the console
        // thread never waits on a command's work.
        std::deque<Command> pending;
        {
            std::lock_guard lock(commandMutex_);
            pending.swap(commands_);
        }
        for (const Command& cmd : pending) {
            switch (cmd.kind) {
                // Pause sets the regular flag and keeps the active and sim pause flags; Unpause
                // clears all three.
                case Command::Kind::Pause: changePause(true, activePaused_, simPaused_, "pause command"); break;
                case Command::Kind::Unpause: changePause(false, false, false, "unpause command"); break;
                // Commands queued after Quit in the same batch are dropped along with pending.
                case Command::Kind::Quit: quitting_ = true; return;
                case Command::Kind::Refuse:
                    if (listener_.valid()) {
                        // Only new connections are refused; connected clients keep their sockets.
                        listener_.close();
                        log("refusing connections: port " + std::to_string(port_) + " closed");
                    }
                    break;
                case Command::Kind::Accept:
                    if (!listener_.valid()) {
                        try {
                            // Reopens on port_, the port first bound, so clients keep the same
                            // address. A failure leaves the listener closed and is only logged.
                            listener_ = net::listenOn(options_.host, port_);
                            log("accepting connections again on port " + std::to_string(port_));
                        } catch (const net::NetError& e) {
                            log(std::string("[ERROR] ") + e.what() + "; try 'accept' again later");
                        }
                    }
                    break;
                case Command::Kind::Exception:
                    log("queueing exception " + std::to_string(cmd.code) + " to every client");
                    for (auto& client : clients_) {
                        // Sent only to clients that have opened; sendId and index 0 tie it to no
                        // request.
                        if (client->opened) queueException(*client, cmd.code, 0, 0, "exception command");
                    }
                    break;
                case Command::Kind::Aircraft:
                    // Later AircraftLoaded queries answer with this path.
                    aircraftPath_ = cmd.text;
                    log("aircraft file is now " + aircraftPath_);
                    break;
            }
        }
    }

    // Runs on the loop thread after polling stops. Each opened, live client gets its Sim and Quit
    // system events and a quit message, then a blocking send of its whole backlog bounded by
    // kQuitFlushTimeout, before its socket is closed.
    void finishQuit() {
        for (auto& client : clients_) {
            if (!client->opened || client->dead) continue;
            raiseSystemEvent(*client, "Sim", 0);
            raiseSystemEvent(*client, "Quit", 0);
            queue(*client, messageBytes(makeMessage<simlink::RecvHeader>(simlink::kRecvQuit)));
            const std::size_t left = client->backlog();
            if (left > 0 &&
                !net::sendAll(client->socket, client->outbox.data() + client->outStart, left, kQuitFlushTimeout)) {
                log("[WARNING] " + client->label() + " did not take its last messages");
            }
            client->socket.close();
        }
        // The count covers every remaining client, including those skipped above.
        log("quit: told " + std::to_string(clients_.size()) + " client(s) and closed their connections");
        clients_.clear();
        listener_.close();
        {
            // quitDone_ is set under quitMutex_ so a waiter cannot miss the change between its
            // check and its wait.
            std::lock_guard lock(quitMutex_);
            quitDone_ = true;
        }
        quitCv_.notify_all();
    }

    // Accepts every waiting connection until acceptWaiting returns an invalid socket. Ids start at
    // 1 and are never reused.
    void acceptClients() {
        for (;;) {
            net::Socket socket = net::acceptWaiting(listener_);
            if (!socket.valid()) return;
            auto client = std::make_unique<Client>();
            client->id = ++lastClientId_;
            client->socket = std::move(socket);
            log("client " + std::to_string(client->id) + " connected");
            clients_.push_back(std::move(client));
        }
    }

    // Reads at most 16 chunks of 64 KiB (1 MiB) per pass, so one busy client cannot hold up the
    // frame; anything left stays in the socket for the next poll.
    void readClient(Client& client) {
        std::uint8_t chunk[64 * 1024];
        for (int round = 0; round < 16 && !client.dead; ++round) {
            const net::IoResult r = net::receiveSome(client.socket, chunk, sizeof chunk);
            if (r.status == net::IoStatus::WouldBlock) break;
            // Any result other than data or would-block, including the peer closing, ends the
            // connection.
            if (r.status != net::IoStatus::Done) {
                log(client.label() + " disconnected");
                client.dead = true;
                return;
            }
            client.inbox.append(chunk, r.bytes);
        }
        std::vector<std::uint8_t> payload;
        try {
            while (!client.dead && client.inbox.next(payload)) handleRequest(client, payload);
        } catch (const wire::WireError& e) {
            log("[ERROR] " + client.label() + " sent a malformed request (" + e.what() + "); closing its connection");
            client.dead = true;
        }
    }

    void queue(Client& client, const std::vector<std::uint8_t>& message) {
        if (client.dead) return;
        // Each message is prefixed with its length as a 4-byte word in this machine's byte order.
        // The check comes after appending: the client is marked dead once the backlog passes
        // kDropClientAbove, and from then on queue adds nothing.
        const auto length = static_cast<std::uint32_t>(message.size());
        const auto* p = reinterpret_cast<const std::uint8_t*>(&length);
        client.outbox.insert(client.outbox.end(), p, p + sizeof length);
        client.outbox.insert(client.outbox.end(), message.begin(), message.end());
        if (client.backlog() > kDropClientAbove) {
            log("[WARNING] " + client.label() + " stopped reading its messages; closing its connection");
            client.dead = true;
        }
    }

    void flushAll() {
        for (auto& client : clients_) {
            // Sends until the socket would block or the backlog is gone; a partial send just
            // advances outStart.
            while (!client->dead && client->backlog() > 0) {
                const net::IoResult r =
                    net::sendSome(client->socket, client->outbox.data() + client->outStart, client->backlog());
                if (r.status == net::IoStatus::Done) {
                    client->outStart += r.bytes;
                    continue;
                }
                if (r.status != net::IoStatus::WouldBlock) {
                    log(client->label() + " disconnected");
                    client->dead = true;
                }
                break;
            }
            // A drained outbox is emptied. A partly sent one is compacted only once more than 1
            // MiB of it has gone out, so erasing from the front stays rare.
            if (client->outStart == client->outbox.size()) {
                client->outbox.clear();
                client->outStart = 0;
            } else if (client->outStart > (1u << 20)) {
                client->outbox.erase(client->outbox.begin(),
                                     client->outbox.begin() + static_cast<std::ptrdiff_t>(client->outStart));
                client->outStart = 0;
            }
        }
    }

    void removeDeadClients() {
        // unique_ptr ownership means removing an entry also destroys that Client and its Socket
        // object.
        std::erase_if(clients_, [](const std::unique_ptr<Client>& c) { return c->dead; });
    }

    // ---- requests --------------------------------------------------------

    void queueException(Client& client, std::uint32_t code, std::uint32_t sendId, std::uint32_t index,
                        const std::string& why) {
        // sendId ties the exception to the request that caused it; index identifies the rejected
        // argument by its position, as each caller passes it.
        auto message = makeMessage<simlink::RecvException>(simlink::kRecvException);
        message.exception = code;
        message.sendId = sendId;
        message.index = index;
        queue(client, messageBytes(message));
        log(client.label() + ": exception " + std::to_string(code) + " (" + why + ")");
    }

    void handleRequest(Client& client, const std::vector<std::uint8_t>& payload) {
        wire::FrameReader in(payload.data(), payload.size());
        const auto op = static_cast<Op>(in.word());
        const std::uint32_t sendId = in.word();
        // Anything before Open is treated as malformed and closes the connection.
        if (!client.opened && op != Op::Open) throw wire::WireError("a request came before Open");
        // fail reports a rejected request to this client and keeps the connection open, unlike a
        // WireError.
        auto fail = [&](std::uint32_t code, std::uint32_t index, const std::string& why) {
            queueException(client, code, sendId, index, why);
        };
        // Each case reads all of its fields before any check that may reject it, so the length
        // test after the switch holds for rejected requests too.
        switch (op) {
            case Op::Open: {
                // A repeated Open is answered again and replaces the name.
                client.name = in.text().value_or("");
                client.opened = true;
                auto message = makeMessage<wire::RecvOpen>(simlink::kRecvOpen);
                std::snprintf(message.applicationName, sizeof message.applicationName, "%s",
                              "Velkor simulator stand-in");
                message.applicationVersionMajor = 1;
                message.simConnectVersionMajor = 1;
                queue(client, messageBytes(message));
                log(client.label() + " opened the connection");
                break;
            }
            case Op::AddToDataDefinition: {
                const std::uint32_t defineId = in.word();
                const std::string name = in.text().value_or("");
                const std::optional<std::string> unit = in.text();
                const std::uint32_t type = in.word();
                const float epsilon = in.real();
                in.word();  // datum id: only used with tagged data, which the stand-in does not send
                addDatum(client, defineId, name, unit, type, epsilon, fail);
                break;
            }
            case Op::RequestDataOnSimObject: {
                const std::uint32_t requestId = in.word();
                DataRequest request;
                request.defineId = in.word();
                const std::uint32_t objectId = in.word();
                const std::uint32_t period = in.word();
                request.flags = in.word();
                request.origin = in.word();
                request.interval = in.word();
                request.limit = in.word();
                // Never stops the request with that id; stopping one that does not exist is
                // accepted silently.
                if (period == static_cast<std::uint32_t>(PeriodKind::Never)) {
                    if (client.requests.erase(requestId) > 0) {
                        log(client.label() + ": request " + std::to_string(requestId) + " stopped");
                    }
                    break;
                }
                if (!client.definitions.contains(request.defineId)) {
                    fail(exc::kUnrecognizedId, 3, "no data definition " + std::to_string(request.defineId));
                    break;
                }
                if (objectId != simlink::kUserAircraft) {
                    fail(exc::kUnrecognizedId, 4, "no object " + std::to_string(objectId));
                    break;
                }
                // Period numbers above Second are rejected; Never was handled above.
                if (period > static_cast<std::uint32_t>(PeriodKind::Second)) {
                    fail(exc::kInvalidEnum, 5, "period " + std::to_string(period) + " is not supported");
                    break;
                }
                // Any flag bit other than changed is refused.
                if ((request.flags & ~simlink::kDataRequestFlagChanged) != 0) {
                    fail(exc::kIllegalOperation, 6, "only the changed flag is supported");
                    break;
                }
                request.period = static_cast<PeriodKind>(period);
                // Due at once, so a per-second request sends on the next frame.
                request.nextSecond = Clock::now();
                log(client.label() + ": request " + std::to_string(requestId) + " on definition " +
                    std::to_string(request.defineId) + ", " + periodName(request.period) +
                    ((request.flags & simlink::kDataRequestFlagChanged) != 0 ? ", only when changed" : ""));
                // Reusing a request id replaces the old request and restarts its counts.
                client.requests[requestId] = std::move(request);
                break;
            }
            case Op::SetDataOnSimObject: {
                const std::uint32_t defineId = in.word();
                const std::uint32_t objectId = in.word();
                const std::uint32_t flags = in.word();
                const std::uint32_t arrayCount = in.word();
                const std::uint32_t unitSize = in.word();
                const std::vector<std::uint8_t> data = in.block();
                setData(client, defineId, objectId, flags, arrayCount, unitSize, data, fail);
                break;
            }
            case Op::MapClientEventToSimEvent: {
                const std::uint32_t eventId = in.word();
                // Upper-cased before the lookup, so event names match in any letter case and are
                // stored upper-case for applyClientEvent.
                const std::string name = upper(in.text().value_or(""));
                if (std::find(kClientEvents.begin(), kClientEvents.end(), name) == kClientEvents.end()) {
                    fail(exc::kNameUnrecognized, 3, "unknown event '" + name + "'");
                } else if (client.mappedEvents.contains(eventId)) {
                    // An id can be mapped once; the same event name may still be mapped under
                    // several ids.
                    fail(exc::kEventIdDuplicate, 2, "event id " + std::to_string(eventId) + " is already mapped");
                } else {
                    client.mappedEvents[eventId] = name;
                    log(client.label() + ": event " + std::to_string(eventId) + " is " + name);
                }
                break;
            }
            case Op::AddClientEventToNotificationGroup: {
                const std::uint32_t groupId = in.word();
                const std::uint32_t eventId = in.word();
                in.word();  // maskable
                if (!client.mappedEvents.contains(eventId)) {
                    fail(exc::kUnrecognizedId, 3, "event " + std::to_string(eventId) + " is not mapped");
                } else {
                    // Groups only record membership; an event added twice appears twice.
                    client.groups[groupId].push_back(eventId);
                }
                break;
            }
            case Op::SetNotificationGroupPriority: {
                const std::uint32_t groupId = in.word();
                in.word();  // priority: there is only one client event chain here
                // The priority is read and ignored; the call only checks that the group exists.
                if (!client.groups.contains(groupId)) {
                    fail(exc::kUnrecognizedId, 2, "no notification group " + std::to_string(groupId));
                }
                break;
            }
            case Op::SubscribeToSystemEvent: {
                const std::uint32_t eventId = in.word();
                const std::string name = in.text().value_or("");
                if (const auto known = canonicalSystemEvent(name)) {
                    // Subscribing again with the same event id replaces the earlier system event.
                    client.subscriptions[eventId] = *known;
                    log(client.label() + ": subscribed to " + *known + " as event " + std::to_string(eventId));
                } else {
                    fail(exc::kNameUnrecognized, 3, "unknown system event '" + name + "'");
                }
                break;
            }
            case Op::TransmitClientEvent: {
                const std::uint32_t objectId = in.word();
                const std::uint32_t eventId = in.word();
                in.word();  // data
                in.word();  // group
                in.word();  // flags
                const auto mapped = client.mappedEvents.find(eventId);
                if (objectId != simlink::kUserAircraft) {
                    fail(exc::kUnrecognizedId, 2, "no object " + std::to_string(objectId));
                } else if (mapped == client.mappedEvents.end()) {
                    fail(exc::kUnrecognizedId, 3, "event " + std::to_string(eventId) + " is not mapped");
                } else {
                    // The event acts on the shared pause state, so it pauses or unpauses for every
                    // client.
                    applyClientEvent(mapped->second, client.label());
                }
                break;
            }
            case Op::RequestSystemState: {
                const std::uint32_t requestId = in.word();
                const std::string state = in.text().value_or("");
                auto message = makeMessage<simlink::RecvSystemState>(simlink::kRecvSystemState);
                message.requestId = requestId;
                // State names compare upper-cased; an unknown one gets an exception and no reply.
                if (upper(state) == "AIRCRAFTLOADED") {
                    // snprintf truncates a path longer than the message field and terminates it.
                    std::snprintf(message.path, sizeof message.path, "%s", aircraftPath_.c_str());
                } else if (upper(state) == "SIM") {
                    message.integer = 1;
                } else if (upper(state) == "DIALOGMODE") {
                    message.integer = 0;
                } else {
                    fail(exc::kNameUnrecognized, 3, "unknown system state '" + state + "'");
                    break;
                }
                queue(client, messageBytes(message));
                log(client.label() + ": system state " + state + " answered");
                break;
            }
            // An unknown operation is a WireError, which closes the connection.
            default: throw wire::WireError("unknown operation " + std::to_string(static_cast<std::uint32_t>(op)));
        }
        if (!in.atEnd()) throw wire::WireError("request longer than its operation");
    }

    template <typename Fail>
    void addDatum(Client& client, std::uint32_t defineId, const std::string& name,
                  const std::optional<std::string>& unit, std::uint32_t type, float epsilon, Fail& fail) {
        // Checks run in argument order: variable name, then data type, then unit, each rejecting
        // with the index of that argument.
        const auto info = findVariable(name);
        if (!info) {
            fail(exc::kNameUnrecognized, 3, "unknown simulation variable '" + name + "'");
            return;
        }
        // factor starts at 1 and stays so for the position type, which takes no unit.
        Datum datum{name, *info, 1.0, static_cast<DataType>(type), epsilon};
        const bool positionType = type == static_cast<std::uint32_t>(DataType::InitPosition);
        const bool scalarType = type >= static_cast<std::uint32_t>(DataType::Int32) &&
                                type <= static_cast<std::uint32_t>(DataType::Float64);
        // Position variables must use the init-position type, and every other variable a scalar
        // type between Int32 and Float64; PLANE ALTITUDE with the init-position type, for example,
        // is rejected.
        if ((info->quantity == Quantity::Position) != positionType || (!positionType && !scalarType)) {
            fail(exc::kInvalidDataType, 5, "data type " + std::to_string(type) + " does not fit '" + name + "'");
            return;
        }
        if (!positionType) {
            // A missing unit is rejected like an unknown one and reported as an empty unit name.
            const auto factor = unit ? unitFactor(info->quantity, *unit) : std::nullopt;
            if (!factor) {
                fail(exc::kNameUnrecognized, 4, "unit '" + unit.value_or("") + "' does not fit '" + name + "'");
                return;
            }
            datum.factor = *factor;
        }
        // Datums are appended, so their order fixes the byte layout of samples and sets; adding
        // the same variable twice gives it two slots.
        client.definitions[defineId].push_back(std::move(datum));
        log(client.label() + ": definition " + std::to_string(defineId) + " += " + name +
            (unit ? " (" + *unit + ")" : ""));
    }

    template <typename Fail>
    void setData(Client& client, std::uint32_t defineId, std::uint32_t objectId, std::uint32_t flags,
                 std::uint32_t arrayCount, std::uint32_t unitSize, const std::vector<std::uint8_t>& data, Fail& fail) {
        const auto def = client.definitions.find(defineId);
        if (def == client.definitions.end()) {
            fail(exc::kUnrecognizedId, 2, "no data definition " + std::to_string(defineId));
            return;
        }
        if (objectId != simlink::kUserAircraft) {
            fail(exc::kUnrecognizedId, 3, "no object " + std::to_string(objectId));
            return;
        }
        if (flags != 0) {
            fail(exc::kIllegalOperation, 4, "tagged data is not supported");
            return;
        }
        // An array count of 0 or 1 both mean the single user aircraft.
        if (arrayCount > 1) {
            fail(exc::kInvalidArray, 5, "there is only one user aircraft");
            return;
        }
        // Both the declared unit size and the block length must equal the definition's packed
        // size.
        const std::uint32_t expected = definitionSize(def->second);
        if (unitSize != expected || data.size() != expected) {
            fail(exc::kInvalidDataSize, 6,
                 "definition " + std::to_string(defineId) + " takes " + std::to_string(expected) + " bytes, got " +
                     std::to_string(data.size()));
            return;
        }
        // Check everything before changing anything, so a rejected set leaves
        // the aircraft as it was.
        std::vector<double> values;
        InitPosition position{};
        std::size_t offset = 0;
        // Walks the block in definition order, with offset advancing by each datum's type size;
        // values gets one entry per datum, so index i lines up with the definition in the apply
        // loop.
        for (const Datum& d : def->second) {
            // A single unsettable datum rejects the whole set.
            if (!d.info.settable) {
                fail(exc::kDataError, 2, "'" + d.name + "' cannot be set");
                return;
            }
            if (d.type == DataType::InitPosition) {
                std::memcpy(&position, data.data() + offset, sizeof position);
                // The negated comparisons also reject NaN coordinates.
                if (!(std::abs(position.latitude) <= 90) || !(std::abs(position.longitude) <= 180) ||
                    !std::isfinite(position.altitude) || !std::isfinite(position.heading)) {
                    fail(exc::kDataError, 7, "initial position out of range");
                    return;
                }
                // This placeholder keeps values aligned with the datums; the position itself lives
                // in position.
                values.push_back(0);
            } else {
                // Dividing by the unit factor turns the client's unit back into the base unit:
                // 529.96 liters becomes 529.96 / 3.785 ≈ 140 gallons.
                const double value = decodeValue(d.type, data.data() + offset) / d.factor;
                // Negative and non-finite values are refused for every settable scalar, which are
                // the three fuel tanks.
                if (!std::isfinite(value) || value < 0) {
                    fail(exc::kDataError, 7, "'" + d.name + "' cannot be " + format(value));
                    return;
                }
                values.push_back(value);
            }
            offset += sizeOf(d.type);
        }
        // Applied in definition order, so a later datum for the same tank overwrites an earlier
        // one.
        for (std::size_t i = 0; i < def->second.size(); ++i) {
            const Datum& d = def->second[i];
            switch (d.info.variable) {
                case Variable::InitialPosition:
                    // jumpTo receives the position fields in this order, with onGround turned into
                    // a bool and airspeed into a double.
                    model_.jumpTo({position.latitude, position.longitude, position.altitude, position.heading,
                                   position.onGround != 0, static_cast<double>(position.airspeed)});
                    log(client.label() + ": aircraft placed at " + format(position.latitude) + ", " +
                        format(position.longitude) + ", " + format(position.altitude) + " ft, heading " +
                        format(position.heading) + ", " + std::to_string(position.airspeed) + " kt" +
                        (position.onGround != 0 ? ", on the ground" : ""));
                    break;
                case Variable::FuelTankLeftMain: model_.setLeftMain(values[i]); break;
                case Variable::FuelTankRightMain: model_.setRightMain(values[i]); break;
                case Variable::FuelTankCenter: model_.setCenter(values[i]); break;
                default: break;
            }
            // Logs after each fuel change, with the total read back from the model.
            if (d.info.quantity == Quantity::Volume) {
                log(client.label() + ": " + d.name + " set to " + format(values[i]) + " gallons, total " +
                    format(model_.state().totalFuelGallons()));
            }
        }
    }

    // ---- pause and events ------------------------------------------------

    bool frozen() const { return regularPaused_ || activePaused_ || simPaused_; }

    // Sets all three pause flags at once and raises events only when the combined frozen state
    // flips: turning on active pause while regular pause is on changes a flag but sends nothing.
    // Pause carries 1 as its data, Paused and Unpaused 0.
    void changePause(bool regular, bool active, bool sim, const std::string& cause) {
        const bool before = frozen();
        regularPaused_ = regular;
        activePaused_ = active;
        simPaused_ = sim;
        const bool after = frozen();
        if (before == after) return;
        log(std::string(after ? "paused" : "unpaused") + " by " + cause);
        for (auto& client : clients_) {
            if (!client->opened) continue;
            if (after) {
                raiseSystemEvent(*client, "Pause", 1);
                raiseSystemEvent(*client, "Paused", 0);
            } else {
                raiseSystemEvent(*client, "Unpaused", 0);
            }
        }
    }

    // Exactly one branch matches, since the names are distinct. PAUSE_OFF clears all three flags,
    // while each toggle flips only its own.
    void applyClientEvent(const std::string& event, const std::string& who) {
        const std::string cause = event + " from " + who;
        if (event == "PAUSE_TOGGLE") changePause(!regularPaused_, activePaused_, simPaused_, cause);
        if (event == "PAUSE_ON") changePause(true, activePaused_, simPaused_, cause);
        if (event == "PAUSE_OFF") changePause(false, false, false, cause);
        if (event == "ACTIVE_PAUSE_TOGGLE") changePause(regularPaused_, !activePaused_, simPaused_, cause);
        if (event == "SIM_PAUSE_TOGGLE") changePause(regularPaused_, activePaused_, !simPaused_, cause);
    }

    void raiseSystemEvent(Client& client, const std::string& name, std::uint32_t data) {
        // One event per subscription id naming this system event, so a client subscribed under two
        // ids gets two messages.
        for (const auto& [eventId, subscribed] : client.subscriptions) {
            if (subscribed != name) continue;
            auto message = makeMessage<simlink::RecvEvent>(simlink::kRecvEvent);
            message.groupId = wire::kUnknownGroup;
            message.eventId = eventId;
            message.data = data;
            queue(client, messageBytes(message));
        }
    }

    // ---- frames ----------------------------------------------------------

    void frame(Clock::time_point now) {
        // Uses the real time since the last frame, not the nominal period, so a late frame
        // advances the model further; scaled by timeScale, 0.05 s at time x2 advances 0.1 s.
        const double seconds = std::chrono::duration<double>(now - lastFrame_).count();
        lastFrame_ = now;
        const bool wasStill = model_.still();
        // While frozen the elapsed time is dropped; lastFrame_ was still updated, so unpausing
        // does not advance by the whole pause.
        if (!frozen()) model_.advance(seconds * options_.timeScale);
        // Logs only on the frame where the model becomes still, not on every still frame.
        if (!wasStill && model_.still()) log("the aircraft is on the ground and has stopped");
        for (auto& client : clients_) {
            if (client->opened && !client->dead) serveRequests(*client, now);
        }
    }

    void serveRequests(Client& client, Clock::time_point now) {
        for (auto it = client.requests.begin(); it != client.requests.end();) {
            const bool finished = serveRequest(client, it->first, it->second, now);
            // erase returns the next iterator, so finished requests are removed while walking the
            // map.
            it = finished ? client.requests.erase(it) : std::next(it);
        }
    }

    // Returns true when the request has run its course.
    bool serveRequest(Client& client, std::uint32_t requestId, DataRequest& request, Clock::time_point now) {
        // Per-second requests are gated by wall time; when more than a second late, the next due
        // time restarts from now instead of sending a burst.
        if (request.period == PeriodKind::Second) {
            if (now < request.nextSecond) return false;
            request.nextSecond += std::chrono::seconds(1);
            if (request.nextSecond < now) request.nextSecond = now + std::chrono::seconds(1);
        }
        // periods counts every due period, so skipped ones still count toward origin and interval:
        // with origin 2 and interval 3, periods 2, 6, 10 and so on send.
        const std::uint64_t index = request.periods++;
        if (index < request.origin) return false;
        if ((index - request.origin) % (static_cast<std::uint64_t>(request.interval) + 1) != 0) return false;
        const auto def = client.definitions.find(request.defineId);
        // A request whose definition is gone is finished.
        if (def == client.definitions.end()) return true;

        std::vector<double> values;
        std::vector<std::uint8_t> data;
        encodeSample(def->second, model_.state(), values, data);
        const bool onlyChanged = (request.flags & simlink::kDataRequestFlagChanged) != 0;
        // With the changed flag, an unchanged sample is not sent; the first sample is never held
        // back here because haveLast is still false. A Once request ends at this point even though
        // nothing was sent.
        if (onlyChanged && request.haveLast && !changedBeyondEpsilon(def->second, values, request.last)) {
            return request.period == PeriodKind::Once;
        }
        // The period is already counted, so a sample skipped for backlog is lost, not delayed.
        if (client.backlog() > kSkipSamplesAbove) return false;  // the client is behind: skip this frame

        // The data area starts where the message layout declares its first data word.
        const std::size_t header = sizeof(simlink::RecvSimObjectData) - sizeof(std::uint32_t);
        // size covers the header plus the packed data, not sizeof the struct.
        std::vector<std::uint8_t> message(header + data.size());
        simlink::RecvSimObjectData head{};
        head.size = static_cast<std::uint32_t>(message.size());
        head.version = wire::kProtocolVersion;
        head.id = simlink::kRecvSimObjectData;
        head.requestId = requestId;
        head.objectId = simlink::kUserAircraft;
        head.defineId = request.defineId;
        head.flags = request.flags;
        head.entryNumber = 1;
        head.outOf = 1;
        head.defineCount = static_cast<std::uint32_t>(def->second.size());
        // Only the header part of the struct is copied; the data follows it directly.
        std::memcpy(message.data(), &head, header);
        std::memcpy(message.data() + header, data.data(), data.size());
        queue(client, message);

        request.last = std::move(values);
        request.haveLast = true;
        ++request.sent;
        // Once ends after its first sent sample; a nonzero limit ends the request when sent
        // reaches it, and 0 means no limit.
        return request.period == PeriodKind::Once || (request.limit != 0 && request.sent >= request.limit);
    }

    // options_ must be declared before model_, since model_ is built from options_.scenario in the
    // initializer list.
    ServerOptions options_;
    FlightModel model_;
    // A copy of the option, so the Aircraft command can change it.
    std::string aircraftPath_;
    // The three pause flags are independent; the model is frozen while any is set.
    bool regularPaused_ = false;
    bool activePaused_ = false;
    bool simPaused_ = false;

    net::Socket listener_;
    std::uint16_t port_ = 0;
    net::Wakeup wakeup_;
    std::thread thread_;
    // Atomic because stop() sets it from another thread; quitting_ is touched only by the loop
    // thread.
    std::atomic<bool> stopRequested_{false};
    bool quitting_ = false;

    // Guards commands_, the only state command() shares with the loop.
    std::mutex commandMutex_;
    std::deque<Command> commands_;

    // quitMutex_ and quitCv_ guard quitDone_ for waitForQuit.
    std::mutex quitMutex_;
    std::condition_variable quitCv_;
    bool quitDone_ = false;

    // unique_ptr keeps each Client at a fixed address while the vector grows, so references held
    // during a pass stay valid.
    std::vector<std::unique_ptr<Client>> clients_;
    int lastClientId_ = 0;
    Clock::time_point lastFrame_{};
    Clock::time_point nextFrame_{};
};

// The public class forwards every call to Impl; construction throws if the options are invalid or
// listening fails.
StandinServer::StandinServer(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
StandinServer::~StandinServer() = default;
std::uint16_t StandinServer::port() const {
    return impl_->port();
}
void StandinServer::start() {
    impl_->start();
}
void StandinServer::stop() {
    impl_->stop();
}
std::string StandinServer::command(const std::string& line) {
    return impl_->command(line);
}
bool StandinServer::waitForQuit(std::chrono::milliseconds timeout) {
    return impl_->waitForQuit(timeout);
}

}  // namespace standin
