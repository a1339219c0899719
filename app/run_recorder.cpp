/*
 * Follows the worker's notifications through one run and appends one record when it ends.
 * run_started clears what the last run left and sets active_; the progress and controls calls then
 * fill the record. Whichever of controls, end or thread_end first finds the run over calls
 * conclude, which clears active_ so that later ones add nothing. The versions are passed through
 * versions_mutex_, the lost cable through an atomic flag.
 */
#include "app/run_recorder.h"

#include <chrono>

#include "app/dialog_logic.h"
#include "core/messages.h"
#include "platform/program_text.h"
#include "platform/usb_identity.h"

namespace tarvex {

namespace {
std::string now_text() {
    return utc_time_text(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
}
// "Connection failed. Please follow next steps. \n1. ..." gives "Connection failed. Please follow
// next steps.", without the space before the break.
std::string first_line(const std::string& s) {
    std::string line = s.substr(0, s.find_first_of("\r\n"));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}
}  // namespace

RunRecorder::RunRecorder(std::string file, std::string program, std::string vendor_address,
                         Hooks hooks)
    : file_(std::move(file)),
      program_(std::move(program)),
      vendor_address_(std::move(vendor_address)),
      hooks_(std::move(hooks)) {}

void RunRecorder::run_started(const UpgradeRequest& request, const std::string& digest) {
    record_ = RunRecord{};
    record_.start = now_text();
    record_.program = program_;
    record_.version = std::string(platform::product_version());
    record_.port = request.port;
    record_.package = request.package_path;
    record_.sha256 = digest;
    tally_.reset();
    cable_lost_.store(false);
    part_ = 0;
    started_ = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(versions_mutex_);
        versions_.reset();
    }
    active_ = true;
}

void RunRecorder::versions_read(const VersionsRead& v) {
    std::lock_guard lock(versions_mutex_);
    versions_ = v;
}

void RunRecorder::progress_setup(int count, int part) {
    part_ = part;
    if (active_ && part == UPGRADE_PART) {
        // A total above 0 later makes run_broke_off count an unfinished run as failed, so only the
        // upgrade part may set it.
        record_.segment_total = count;
        record_.segments = 0;
    }
}

void RunRecorder::progress_step(std::int64_t position) {
    if (active_ && part_ == UPGRADE_PART) record_.segments = position;
}

void RunRecorder::controls(bool enable, int string_number) {
    if (!active_) return;
    // Only the first error is kept, and only if its box has the error icon; a box with another
    // icon leaves string_number at 0.
    if (string_number != 0 && record_.string_number == 0) {
        const Box box = button_control_box(string_number, vendor_address_);
        if (box.icon == BoxIcon::error) {
            record_.string_number = string_number;
            record_.message = first_line(box.text);
        }
    }
    // A call that disables the controls can note an error but does not end the run; one that
    // enables them does.
    if (!enable) return;
    if (record_.string_number) {
        conclude("failed");
    } else if (run_broke_off(cable_lost_.load(), record_.segment_total)) {
        if (cable_lost_.load()) record_.message = kCableLostText;
        conclude("failed");
    } else {
        conclude("not upgraded");
    }
}

void RunRecorder::end(int) {
    if (active_) conclude("completed");
}

void RunRecorder::thread_end() {
    if (active_) conclude("interrupted");
}

void RunRecorder::conclude(const char* result) {
    active_ = false;
    record_.result = result;
    record_.end = now_text();
    record_.duration =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    record_.bytes = tally_.bytes.load();
    record_.resends = tally_.resends.load();
    std::optional<VersionsRead> v;
    {
        // The copy lets take_versions work without holding the lock.
        std::lock_guard lock(versions_mutex_);
        v = versions_;
    }
    if (v) take_versions(record_, *v, record_.result == "completed");
    if (!record_.port.empty()) {
        if (const auto usb = platform::usb_identity(record_.port)) {
            record_.usb_serial = usb->serial;
            record_.usb_path = usb->bus_path;
        }
    }
    // Must come before append_record, since it fills in the package's texts.
    if (hooks_.package_texts) hooks_.package_texts(record_);
    std::string error;
    if (!append_record(file_, record_, &error) && hooks_.failed)
        hooks_.failed("The run was not recorded: " + error);
}

}  // namespace tarvex
