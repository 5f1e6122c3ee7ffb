/*
 * Keeps cloud calls that could not be delivered as JSON entry files in a folder, and re-sends them
 * oldest first on a background thread. Live calls go through deliver or deliver_recording. A
 * failure that may pass is written to the folder and the sender is woken, while a refusal can be
 * moved to a kept-aside folder with its reason. send_mutex_ guards the folders and sending_, which
 * records who has a call on its way; a live call that finds the sender busy is queued behind it.
 * schedule_mutex_ guards the flags that wake the sender. start_sender begins the re-sending, and
 * the destructor stops and joins it.
 */
#include "study_server/cloud/outbox.h"

#include "common/bounded_json.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "study_server/app/app_log.h"
#include "study_server/platform/durable_file.h"
#include "study_server/platform/study_clock.h"
#include "study_server/app/path_text.h"

namespace velkor {

namespace fs = std::filesystem;

namespace {

constexpr const char* kProgressPath = "/api/update-progress";
constexpr const char* kCreatePath = "/api/create-participant";

// A registration answered with success false was not made.
bool registration_accepted(const CloudReply& reply) {
    // A reply with no JSON object body, or with no boolean success member, counts as accepted;
    // only an explicit success of false refuses.
    if (!reply.body || !reply.body->is_object()) return true;
    const auto success = reply.body->find("success");
    return success == reply.body->end() || !success->is_boolean() || success->get<bool>();
}

std::string call_name(const std::string& path) {
    // Strips a leading "/api/", so "/api/update-progress" gives "update-progress", while other
    // paths stay whole. The result is the call part of entry file names.
    return path.rfind("/api/", 0) == 0 ? path.substr(5) : path;
}

// Participant identifiers are four capital letters; anything else is made
// safe for a file name so it can never point outside the folder.
std::string file_safe(const std::string& text) {
    std::string out;
    // For example "AB.C/" becomes "AB_C_". Dots are replaced too, so the participant part never
    // breaks the dot-separated file name that EntryName splits.
    for (const char c : text) out += std::isalnum(static_cast<unsigned char>(c)) || c == '-' ? c : '_';
    return out.empty() ? "_" : out;
}

std::string participant_of(const ordered_json& body) {
    const auto it = body.find("participant_id");
    // A missing or non-string identifier gives an empty text.
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Reads an entry and checks its shape, so that a damaged file is kept aside
// instead of failing later where its members are used.
ordered_json read_entry(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + utf8(file));
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    ordered_json entry = velkor::parse_outside_json<ordered_json>(text.str(), &error);
    // A discarded value marks a parse failure, with the reason left in error.
    if (entry.is_discarded()) throw std::runtime_error("not JSON (" + error + "): " + utf8(file));
    auto wrong = [&](const char* what) { return std::runtime_error("not an outbox entry (" + std::string(what) + "): " + utf8(file)); };
    if (!entry.is_object()) throw wrong("not an object");
    const auto path = entry.find("path");
    // The path must start with "/api/", since keep_aside rebuilds paths as "/api/" plus the call
    // part of the name.
    if (path == entry.end() || !path->is_string() || path->get<std::string>().rfind("/api/", 0) != 0)
        throw wrong("path");
    const auto body = entry.find("body");
    if (body == entry.end() || !body->is_object()) throw wrong("body");
    for (const char* text_member : {"participant_id", "refusal", "journal"}) {
        const auto it = entry.find(text_member);
        if (it != entry.end() && !it->is_string()) throw wrong(text_member);
    }
    const auto retried = entry.find("retried");
    if (retried != entry.end() && !retried->is_boolean()) throw wrong("retried");
    return entry;
}

// What the log says about a call that was not accepted.
std::string refusal_of(const CloudReply& reply) {
    if (!reply.error.empty()) return reply.error;
    if (reply.body && reply.body->is_object()) {
        const auto detail = reply.body->find("detail");
        if (detail != reply.body->end() && detail->is_string()) return "the cloud service answered: " + detail->get<std::string>();
    }
    // Reached when the reply had neither a transport error nor a text detail.
    return "the reply named no recording_id";
}

CloudReply queued_reply() {
    CloudReply reply;
    reply.outcome = CloudReply::Outcome::queued;
    reply.error = "queued behind a call the outbox was re-sending";
    return reply;
}

// Entries sort oldest first by their file name.
std::vector<fs::path> list_entries(const fs::path& dir) {
    std::vector<fs::path> files;
    std::error_code ec;
    // Errors go into ec, so a missing folder gives an empty list instead of throwing. Ids begin
    // with a zero-padded millisecond count, which makes name order equal to creation order.
    for (const auto& item : fs::directory_iterator(dir, ec)) {
        if (item.is_regular_file(ec) && item.path().extension() == ".json") files.push_back(item.path());
    }
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
    return files;
}

}  // namespace

// "<id>.<call>.<participant>.json"
struct Outbox::EntryName {
    std::string id;
    std::string call;
    std::string participant;

    // Splits the stem on dots, and parts that are missing stay empty. For example
    // "0000000000001234-000007.update-progress.ABCD" gives that id, the call "update-progress" and
    // the participant "ABCD".
    static EntryName of(const fs::path& file) {
        EntryName name;
        std::stringstream parts(utf8(file.stem()));
        std::getline(parts, name.id, '.');
        std::getline(parts, name.call, '.');
        std::getline(parts, name.participant, '.');
        return name;
    }
};

// Stored means the cloud names the recording that holds this flight: a new
// one (recording_id), or, for a re-send of a flight it already holds byte for
// byte (a lost reply), that one (existing_recording_id). A bare "already
// exists" may mean a different flight was refused, so it is kept aside.
bool recording_is_stored(const CloudReply& reply) {
    // Only a successful reply with an object body can count, and a member that is present but null
    // does not name a recording.
    if (!reply.ok() || !reply.body || !reply.body->is_object()) return false;
    for (const char* member : {"recording_id", "existing_recording_id"}) {
        const auto id = reply.body->find(member);
        if (id != reply.body->end() && !id->is_null()) return true;
    }
    return false;
}

Outbox::Outbox(fs::path folder, const CloudClient& cloud, OutboxTiming timing)
    : folder_(std::move(folder)), cloud_(cloud), timing_(timing) {
    std::error_code ec;
    fs::create_directories(kept_folder(), ec);
    fs::create_directories(recovered_folder(), ec);
    if (ec) log_message("[OUTBOX] Cannot create " + utf8(folder_) + ": " + ec.message() +
                        " - failed cloud calls cannot be kept for a later retry");
    // A file that never got its final name was interrupted mid-write; the
    // call it belonged to was never reported as kept.
    for (const auto& dir : {folder_, kept_folder()}) {
        for (const auto& item : fs::directory_iterator(dir, ec)) {
            if (item.path().extension() == kUnfinishedSuffix) fs::remove(item.path(), ec);
        }
    }
    // These counts are taken only to tell the log what an earlier run left behind.
    const auto waiting_count = list_entries(folder_).size();
    const auto kept_count = list_entries(kept_folder()).size();
    if (waiting_count > 0)
        log_message("[OUTBOX] " + std::to_string(waiting_count) + " cloud call(s) from an earlier run waiting to be sent");
    if (kept_count > 0)
        log_message("[OUTBOX] " + std::to_string(kept_count) + " refused cloud call(s) kept aside for the researcher in " +
                    utf8(kept_folder()));
}

Outbox::~Outbox() {
    {
        std::lock_guard lock(schedule_mutex_);
        stop_ = true;
    }
    {
        std::lock_guard lock(send_mutex_);
        stopping_ = true;
    }
    schedule_cv_.notify_all();
    idle_cv_.notify_all();
    if (sender_.joinable()) sender_.join();
}

void Outbox::start_sender() {
    // At most one sender thread runs, and a second call while it runs does nothing.
    if (!sender_.joinable()) sender_ = std::thread([this] { run_sender(); });
}

std::vector<fs::path> Outbox::waiting() const {
    std::lock_guard lock(send_mutex_);
    return list_entries(folder_);
}

std::vector<fs::path> Outbox::kept() const {
    std::lock_guard lock(send_mutex_);
    return list_entries(kept_folder());
}

std::string Outbox::next_id() {
    // An id is the wall clock in milliseconds, zero-padded to 16 digits, plus a counter modulo a
    // million. For example 1234 ms and the seventh id give "0000000000001234-000007". The padding
    // keeps string order equal to time order, which list_entries and the id comparisons rely on.
    const auto millis = static_cast<long long>(wall_clock_now() * 1000.0);
    char id[40];
    std::snprintf(id, sizeof id, "%016lld-%06u", millis, ++counter_ % 1'000'000);
    return id;
}

std::optional<fs::path> Outbox::write_entry(const fs::path& dir, const std::string& path, const ordered_json& body,
                                            bool retried, const std::string& refusal,
                                            const std::string& journal) {
    const std::string participant = participant_of(body);
    ordered_json entry = ordered_json::object();
    entry["path"] = path;
    entry["participant_id"] = participant;
    entry["queued_at"] = wall_clock_now();
    entry["retried"] = retried;
    if (!refusal.empty()) entry["refusal"] = refusal;
    if (!journal.empty()) entry["journal"] = journal;
    entry["body"] = body;
    fs::path file;
    std::error_code ec;
    // Tries new ids until the name is not already on disk.
    do {
        file = dir / (next_id() + "." + call_name(path) + "." + file_safe(participant) + ".json");
    } while (fs::exists(file, ec));
    try {
        write_file_durably(file, cloud_body_text(entry));
        return file;
    } catch (const std::exception& e) {
        log_message("[OUTBOX] Could not keep " + path + " for participant " + participant + ": " + e.what() +
                    " - free disk space in " + utf8(dir) + " so later calls can be kept");
        return std::nullopt;
    }
}

void Outbox::note_cloud_answered() {
    {
        // Set under the mutex and then notified, so the sender's predicate wait cannot miss it.
        std::lock_guard lock(schedule_mutex_);
        cloud_answered_ = true;
    }
    schedule_cv_.notify_all();
}

void Outbox::note_queued() {
    {
        std::lock_guard lock(schedule_mutex_);
        queued_ = true;
    }
    schedule_cv_.notify_all();
}

bool Outbox::has_waiting_for(const std::string& participant) const {
    const std::string safe = file_safe(participant);
    for (const auto& file : list_entries(folder_)) {
        // File names hold the file_safe form of the participant, so the query is converted the
        // same way before comparing.
        if (EntryName::of(file).participant == safe) return true;
    }
    return false;
}

void Outbox::drop_older_progress(const std::string& participant, const std::string& up_to_id) {
    const std::string safe = file_safe(participant);
    const std::string progress = call_name(kProgressPath);
    for (const auto& file : list_entries(folder_)) {
        const auto name = EntryName::of(file);
        // Ids compare as strings and up_to_id itself is excluded. "~" sorts after every digit, so
        // passing it drops every progress page of the participant.
        if (name.call != progress || name.participant != safe || name.id >= up_to_id) continue;
        std::error_code ec;
        fs::remove(file, ec);
        log_message("[OUTBOX] Dropped an older page of participant " + participant + ": a newer page was accepted");
    }
}

void Outbox::keep_aside(const fs::path& entry_file, const std::string& path, const std::string& participant,
                        const std::string& reason) {
    // The reason is written into the kept copy before the original is removed, so an interruption
    // in between leaves two copies rather than none. If the entry cannot be read or written, the
    // file is renamed unchanged instead.
    const fs::path target = kept_folder() / entry_file.filename();
    try {
        ordered_json entry = read_entry(entry_file);
        entry["refusal"] = reason;
        write_file_durably(target, cloud_body_text(entry));
        fs::remove(entry_file);
    } catch (const std::exception&) {
        std::error_code ec;
        fs::rename(entry_file, target, ec);  // an unreadable entry is moved as it is
    }
    log_message("[OUTBOX] Gave up on " + path + " for participant " + participant + ": " + reason +
                " - kept aside for the researcher in " + utf8(target));
}

// Only kept entries of this participant with ids after the accepted one are moved back, and each
// only once: the retried flag set here makes a second refusal stay kept.
void Outbox::retry_kept_after(const std::string& participant, const std::string& accepted_id) {
    const std::string safe = file_safe(participant);
    for (const auto& file : list_entries(kept_folder())) {
        const auto name = EntryName::of(file);
        if (name.participant != safe || name.id <= accepted_id) continue;
        try {
            ordered_json entry = read_entry(file);
            if (entry.value("retried", false)) continue;
            entry["retried"] = true;
            entry.erase("refusal");
            write_file_durably(folder_ / file.filename(), cloud_body_text(entry));
            fs::remove(file);
            log_message("[OUTBOX] Trying " + entry["path"].get<std::string>() + " for participant " + participant +
                        " once more: an earlier call of this participant was accepted");
        } catch (const std::exception& e) {
            log_message(std::string("[OUTBOX] Cannot retry a kept entry: ") + e.what());
        }
    }
}

// Must be entered with send_mutex_ held. The lock is released for the network call so that listing
// and queueing are not blocked while it runs, and a thrown exception becomes a reply carrying its
// text. Relocking, clearing sending_ and waking idle_cv_ then let a waiting send pass go on.
CloudReply Outbox::send_unlocked(std::unique_lock<std::mutex>& lock, Sending who, const std::string& path,
                                 const ordered_json& body, bool quiet) {
    sending_ = who;
    lock.unlock();
    CloudReply reply;
    try {
        reply = cloud_.send(path, body, quiet);
    } catch (const std::exception& e) {
        reply = CloudReply{};
        reply.error = e.what();
    }
    lock.lock();
    sending_ = Sending::nobody;
    idle_cv_.notify_all();
    return reply;
}

// Called with the lock held while the sender has a call on its way.
CloudReply Outbox::queue_behind_resend(const std::string& path, const ordered_json& body) {
    if (write_entry(folder_, path, body, false, "")) {
        log_message("[OUTBOX] Queued " + path + " for participant " + participant_of(body) +
                    ": sent right after the call the outbox is re-sending");
        note_queued();
    }
    return queued_reply();
}

CloudReply Outbox::deliver(const std::string& path, const ordered_json& body) {
    std::unique_lock lock(send_mutex_);
    // A live call is never sent beside a re-send from this path; it is written to the queue and
    // answered as queued.
    if (sending_ == Sending::sender) return queue_behind_resend(path, body);
    const std::string participant = participant_of(body);
    CloudReply reply = send_unlocked(lock, Sending::live, path, body, false);
    if (reply.ok()) {
        if (path == kProgressPath) drop_older_progress(participant, "~");  // every queued page is older
        // The cloud service is back: what waits need not sit out a long pause.
        if (!list_entries(folder_).empty()) note_cloud_answered();
        return reply;
    }
    // The entry is queued only when may_pass is true; a plain refusal falls through below.
    if (reply.may_pass()) {
        if (write_entry(folder_, path, body, false, "")) {
            log_message("[OUTBOX] Queued " + path + " for participant " + participant +
                        ": it is sent again once the cloud service answers");
            note_queued();
        }
        return reply;
    }
    // A refusal while earlier calls of the same participant still wait (say
    // its registration) may be accepted once they are through.
    if (has_waiting_for(participant) && write_entry(kept_folder(), path, body, false, reply.error)) {
        log_message("[OUTBOX] Kept " + path + " for participant " + participant +
                    " aside: refused while earlier calls of this participant wait; tried once more after them");
    }
    return reply;
}

Outbox::RecordingDelivery Outbox::deliver_recording(const ordered_json& payload, const std::string& journal,
                                                    const std::function<void()>& on_kept) {
    std::unique_lock lock(send_mutex_);
    const std::string participant = participant_of(payload);
    // The recording is written to the folder before sending, so it outlives a failure during the
    // call, and on_kept runs only once it is on disk.
    const auto file = write_entry(folder_, kSaveRecordingPath, payload, false, "", journal);
    if (file && on_kept) on_kept();
    if (file && sending_ == Sending::sender) {
        log_message("[OUTBOX] Queued " + std::string(kSaveRecordingPath) + " for participant " + participant +
                    ": the recording is kept in " + file->string() +
                    " and sent right after the call the outbox is re-sending");
        note_queued();
        return {queued_reply(), true};
    }
    // Without an entry on disk the recording has to go now, even beside a re-send.
    CloudReply reply = file ? send_unlocked(lock, Sending::live, kSaveRecordingPath, payload, false)
                            : [&] {
                                  lock.unlock();
                                  CloudReply direct = cloud_.send(kSaveRecordingPath, payload);
                                  lock.lock();
                                  return direct;
                              }();
    // With no entry there is nothing to clean up, and false tells the caller the recording is not
    // kept.
    if (!file) return {reply, false};
    // A stored recording's entry is deleted, one that may pass stays queued, and any other reply
    // moves it aside with the refusal text.
    if (recording_is_stored(reply)) {
        std::error_code ec;
        fs::remove(*file, ec);
    } else if (reply.may_pass()) {
        log_message("[OUTBOX] Queued " + std::string(kSaveRecordingPath) + " for participant " + participant +
                    ": the recording is kept in " + file->string() + " and sent again once the cloud service answers");
        note_queued();
    } else {
        keep_aside(*file, kSaveRecordingPath, participant, refusal_of(reply));
    }
    return {reply, true};
}

// Only writes the entry and wakes the sender; nothing is sent from here.
bool Outbox::queue_recording(const ordered_json& payload, const std::string& journal) {
    std::lock_guard lock(send_mutex_);
    if (!write_entry(folder_, kSaveRecordingPath, payload, false, "", journal)) return false;
    note_queued();
    return true;
}

bool Outbox::holds_journal(const std::string& key) const {
    std::lock_guard lock(send_mutex_);
    // Reads every entry in both folders to compare its journal member, and damaged entries are
    // skipped.
    for (const auto& dir : {folder_, kept_folder()}) {
        for (const auto& file : list_entries(dir)) {
            try {
                const auto entry = read_entry(file);
                if (entry.value("journal", std::string()) == key) return true;
            } catch (const std::exception&) {
                // a damaged entry holds no journal
            }
        }
    }
    return false;
}

bool Outbox::send_pass() {
    const std::string progress = call_name(kProgressPath);
    while (true) {
        std::unique_lock lock(send_mutex_);
        // Waits until no live call is on its way, so a pass never sends beside one.
        idle_cv_.wait(lock, [this] { return stopping_ || sending_ == Sending::nobody; });
        if (stopping_) return true;
        const auto files = list_entries(folder_);
        if (files.empty()) return true;

        // Of a participant's pages only the newest is sent; the older ones go
        // once it has been accepted.
        fs::path file = files.front();
        // Picks the oldest entry that is not a progress page with a newer page of the same
        // participant behind it. With progress pages a1, b1, a2 in that order, b1 is sent and a1
        // waits. The newest file is never superseded, so a choice is always found.
        for (std::size_t i = 0; i < files.size(); ++i) {
            const auto name = EntryName::of(files[i]);
            const bool superseded =
                name.call == progress && std::any_of(files.begin() + static_cast<long>(i) + 1, files.end(),
                                                     [&](const fs::path& later) {
                                                         const auto other = EntryName::of(later);
                                                         return other.call == progress &&
                                                                other.participant == name.participant;
                                                     });
            if (!superseded) {
                file = files[i];
                break;
            }
        }
        const auto name = EntryName::of(file);

        ordered_json entry;
        try {
            entry = read_entry(file);
        } catch (const std::exception& e) {
            keep_aside(file, "(unreadable entry)", name.participant, e.what());
            std::error_code ec;
            // keep_aside falls back to a rename, so a file still in place could not be moved at
            // all, and the pass ends instead of looping on it.
            if (fs::exists(file, ec)) return false;  // cannot be moved: try again after a pause
            continue;
        }
        const std::string path = entry["path"].get<std::string>();
        const std::string participant = entry.value("participant_id", std::string());
        const CloudReply reply = send_unlocked(lock, Sending::sender, path, entry["body"], true);
        // The destructor may have set stopping_ during the call; the reply is then not handled and
        // the entry stays for the next run.
        if (stopping_) return true;
        // A registration whose call succeeded but whose body says success false is treated as
        // refused.
        if (path == kCreatePath && reply.ok() && !registration_accepted(reply)) {
            // The identifier is another participant's now: the calls that
            // follow would land on that record, so they are kept aside too.
            const std::string reason = refusal_of(reply);
            keep_aside(file, path, participant, reason);
            // Compared on the file-name form of the participant, which name already holds.
            for (const auto& later : list_entries(folder_)) {
                if (EntryName::of(later).participant == name.participant)
                    keep_aside(later, "/api/" + EntryName::of(later).call, participant,
                               "the registration of participant " + participant + " was refused");
            }
            std::error_code ec;
            if (fs::exists(file, ec)) return false;
            continue;
        }
        // A recording counts only when the reply names the recording that holds it, while other
        // calls count on ok alone.
        const bool accepted = path == kSaveRecordingPath ? recording_is_stored(reply) : reply.ok();
        if (accepted) {
            std::error_code ec;
            fs::remove(file, ec);
            log_message("[OUTBOX] Re-sent " + path + " for participant " + participant);
            // After an accepted page, every older page of this participant is dropped, and kept
            // calls made after this one get one more try.
            if (name.call == progress) drop_older_progress(participant, name.id);
            retry_kept_after(participant, name.id);
            continue;
        }
        if (reply.may_pass()) {
            // The count includes the entry that just failed, which stays in the folder for the
            // next pass.
            log_message("[OUTBOX] Cloud service still not reachable (" + reply.error + "); " +
                        std::to_string(files.size()) + " call(s) waiting");
            return false;
        }
        keep_aside(file, path, participant, refusal_of(reply));
        std::error_code ec;
        // A refused entry that is now kept lets the loop go on to the next one.
        if (fs::exists(file, ec)) return false;
    }
}

// The thread's boundary: whatever goes wrong is logged and the sender
// carries on after a pause; nothing may end the application from here.
void Outbox::run_sender() {
    while (true) {
        try {
            run_sender_rounds();
            return;
        } catch (const std::exception& e) {
            log_message(std::string("[OUTBOX] The re-sender met an unexpected error: ") + e.what() +
                        " - it tries again later");
        } catch (...) {
            log_message("[OUTBOX] The re-sender met an unexpected error - it tries again later");
        }
        std::unique_lock lock(schedule_mutex_);
        // Waits the first pause, ending early only on stop, then starts the rounds again with a
        // fresh failure count.
        if (schedule_cv_.wait_for(lock, timing_.first_pause, [this] { return stop_; })) return;
    }
}

void Outbox::run_sender_rounds() {
    int failures = 0;
    while (true) {
        // failures counts consecutive passes that ended early and resets after a pass that emptied
        // the folder or stopped.
        failures = send_pass() ? 0 : failures + 1;
        const bool waiting_now = !waiting().empty();
        std::unique_lock lock(schedule_mutex_);
        if (stop_) return;
        // With nothing waiting and nothing newly queued, the sender sleeps until a call is queued
        // or stop is set.
        if (!waiting_now && !queued_) schedule_cv_.wait(lock, [this] { return stop_ || queued_; });
        if (stop_) return;
        queued_ = false;
        auto pause = timing_.first_pause;
        // Doubles the first pause once per failure after the first, capped at the longest pause.
        // With a first pause of 5 s, a longest of 60 s and 3 failures, this gives 5, 10, then 20
        // s; with 0 or 1 failure it stays at 5 s.
        for (int i = 1; i < failures && pause < timing_.longest_pause; ++i) pause *= 2;
        pause = std::min(pause, timing_.longest_pause);
        // note_cloud_answered cuts the pause short, and the flag is cleared so the next round
        // waits again.
        if (schedule_cv_.wait_for(lock, pause, [this] { return stop_ || cloud_answered_; }) && stop_) return;
        cloud_answered_ = false;
    }
}

}  // namespace velkor
