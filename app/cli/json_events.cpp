/*
 * Writes the events of a run as single lines of JSON and hands the worker's calls on to the inner
 * FrontEnd. A line starts in event(), which fills the common fields, gets its own fields in the
 * calling method and leaves through write(), which gives up for good after the first failure.
 * device_count and ask_yes_no call the inner front end first, because its answer is part of the
 * event; other calls are written first. progress_setup stores the phase, the total and the
 * starting point from which progress_step works out its rate, so it has to come before the steps.
 */
#include "app/cli/json_events.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "app/strings.h"
#include "core/messages.h"
#include "platform/program_text.h"

namespace tarvex::cli {

namespace {

std::string utc_now() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    // gmtime_r fills the local tm and not the shared one of gmtime, so a time call on another
    // thread cannot change it here.
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

const char* part_name(int part) {
    switch (part) {
        case CHECK_COM_PORT_PART:
            return "search";
        case UPGRADE_PART:
            return "upgrade";
        default:
            return "other";
    }
}

// An invalid version gives an empty text. The emergency mark is tested before the numbers, so they
// are not shown for such a version; 2, 0 and 15 give "2.0.15".
std::string version_of(const sw_version_s& v) {
    if (!v.valid) return "";
    if (v.emergency) return "emergency";
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build);
}
}  // namespace

JsonEvents::JsonEvents(FrontEnd& inner, std::FILE* out, const WireTally& tally,
                       std::string vendor_address)
    : inner_(inner), out_(out), tally_(tally), vendor_address_(std::move(vendor_address)) {}

// ordered_json keeps keys in the order they are set, so these four lead each line, before the
// caller's own fields.
JsonEvents::Json JsonEvents::event(const char* name) const {
    Json j;
    j["v"] = kJsonEventsVersion;
    j["event"] = name;
    j["handset"] = handset_;
    j["time"] = utc_now();
    return j;
}

void JsonEvents::write(const Json& j) {
    // Texts come from the package and the handset: bytes that are not UTF-8 become U+FFFD, so
    // every line stays valid JSON.
    if (broken_) return;
    // An indent of -1 keeps the object on one line and line breaks inside texts are escaped, so
    // the newline added here is the only one.
    const std::string line = j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    // Cleared so that the message below cannot report an error left over from an earlier call.
    errno = 0;
    // Flushing each line gives a reader on a pipe the event at once, and shows a failure here that
    // buffering would delay.
    if (std::fwrite(line.data(), 1, line.size(), out_) == line.size() && std::fflush(out_) == 0)
        return;
    // The reader has gone (a closed pipe) or the disk is full: the handset's run still goes on
    // to its end and its record, without events.
    broken_ = true;
    std::fprintf(stderr, "tarvex: the events can no longer be written (%s); the run goes on\n",
                 errno ? std::strerror(errno) : "a short write");
}

// A number without a text gives an empty string, so the event is still written with its number.
std::string JsonEvents::text_of(int string_number) const {
    return without_padding(load_string(string_number, vendor_address_).value_or(""));
}

void JsonEvents::run_start(const RunStart& start) {
    Json j = event("start");
    j["program"] = "tarvex";
    j["version"] = std::string(platform::product_version());
    j["package"] = start.package;
    j["sha256"] = start.sha256.empty() ? Json(nullptr) : Json(start.sha256);
    j["port"] = start.port.empty() ? Json(nullptr) : Json(start.port);
    write(j);
}

void JsonEvents::versions_read(const VersionsRead& v) {
    Json j = event("handset");
    j["port"] = v.port;
    j["software"] = version_of(v.handset_software);
    j["system"] = version_of(v.handset_system);
    j["package_mmi"] = version_of(v.package_mmi);
    write(j);
    inner_.versions_read(v);
}

void JsonEvents::run_end(const RunEnd& end) {
    Json j = event("end");
    j["result"] = end.result;
    j["string"] = end.string_number ? Json(end.string_number) : Json(nullptr);
    j["text"] = end.text;
    j["exit_status"] = end.exit_status;
    j["duration"] = end.duration;
    j["bytes"] = end.bytes;
    j["resends"] = end.resends;
    j["segments"] = end.segments;
    j["segment_total"] = end.segment_total;
    write(j);
}

void JsonEvents::exit(int status, int handsets, int upgraded, int failed, int not_upgraded) {
    Json j = event("exit");
    j["exit_status"] = status;
    j["handsets"] = handsets;
    j["upgraded"] = upgraded;
    j["failed"] = failed;
    j["not_upgraded"] = not_upgraded;
    write(j);
}

void JsonEvents::status(int string_number) {
    Json j = event("status");
    j["string"] = string_number;
    j["text"] = text_of(string_number);
    write(j);
    inner_.status(string_number);
}

void JsonEvents::progress_setup(int count, int part) {
    part_ = part;
    total_ = count;
    // Whatever the tally already holds at this moment is subtracted later, so it does not count
    // towards the transfer's rate.
    if (part == UPGRADE_PART) {
        transfer_start_ = std::chrono::steady_clock::now();
        bytes_at_transfer_start_ = tally_.bytes.load();
    }
    Json j = event("progress_setup");
    j["phase"] = part_name(part);
    j["total"] = count;
    write(j);
    inner_.progress_setup(count, part);
}

void JsonEvents::progress_step(std::int64_t position) {
    Json j = event("progress");
    j["phase"] = part_name(part_);
    j["segment"] = position;
    j["total"] = total_;
    const std::uint64_t bytes = tally_.bytes.load();
    j["bytes"] = bytes;
    if (part_ == UPGRADE_PART) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - transfer_start_)
                .count();
        // With 2,000 bytes at the start and 502,000 after 10 seconds the rate is 50,000. No
        // elapsed time gives 0 and avoids a division by zero.
        const double rate =
            seconds > 0 ? static_cast<double>(bytes - bytes_at_transfer_start_) / seconds : 0;
        j["rate"] = rate;  // bytes a second on the wire since the transfer began
        // Assumes that the remaining segments take the average time so far: 5 of 20 after 10
        // seconds gives 10 * 15 / 5 = 30 seconds. Position 0 has no average yet and gives null.
        j["seconds_left"] = position > 0
                                ? Json(seconds * static_cast<double>(total_ - position) / position)
                                : Json();
    } else {
        // Outside the upgrade phase both keys stay, as null, so progress events have the same
        // fields in each phase.
        j["rate"] = nullptr;
        j["seconds_left"] = nullptr;
    }
    write(j);
    inner_.progress_step(position);
}

void JsonEvents::controls(bool enable, int string_number) {
    // Number 0 carries no message, so no event is written, but the inner front end still gets the
    // call for its controls.
    if (string_number != 0) {
        Json j = event("message");
        j["string"] = string_number;
        j["text"] = text_of(string_number);
        j["controls_enabled"] = enable;
        write(j);
    }
    inner_.controls(enable, string_number);
}

void JsonEvents::end(int string_number) {
    Json j = event("completed");
    j["string"] = string_number;
    j["text"] = text_of(string_number);
    write(j);
    inner_.end(string_number);
}

// The inner front end is asked on every call, even when no event follows, because its result goes
// back to the caller. The stored count and result start at -1, so a first count of 0 is written
// too.
platform::LRESULT JsonEvents::device_count(int count) {
    const platform::LRESULT result = inner_.device_count(count);
    // A bench waiting for a handset checks every second: only a change is news.
    if (count == last_count_ && result == last_count_result_) return result;
    last_count_ = count;
    last_count_result_ = result;
    Json j = event("device_count");
    j["count"] = count;
    j["taken"] = result == 1;
    write(j);
    return result;
}

// The event holds the answer, so it appears only after the question has been settled.
bool JsonEvents::ask_yes_no(int string_number) {
    const bool yes = inner_.ask_yes_no(string_number);
    question(string_number, yes);
    return yes;
}

void JsonEvents::question(int string_number, bool answer) {
    Json j = event("question");
    j["string"] = string_number;
    j["text"] = text_of(string_number);
    j["answer"] = answer ? "yes" : "no";
    write(j);
}

void JsonEvents::port_selected(const std::string& port, int baud) {
    Json j = event("port");
    j["port"] = port;
    j["baud"] = baud;
    write(j);
    inner_.port_selected(port, baud);
}

}  // namespace tarvex::cli
