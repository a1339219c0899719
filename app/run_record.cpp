/*
 * Turns one run's RunRecord into a line of JSON and appends it to the record file. The take_
 * functions first copy the worker's versions and the package's texts into the record; record_line
 * then writes the fields in a fixed order, and append_record hands the finished line to the
 * platform layer. Missing handset, port and digest texts become null, while the package's version
 * texts are written as they are, empty or not.
 */
#include "app/run_record.h"

#include <array>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "engine/upgrade_worker.h"
#include "platform/record_file.h"

namespace tarvex {

namespace {
using Json = nlohmann::ordered_json;

Json text_or_null(const std::string& s) {
    return s.empty() ? Json(nullptr) : Json(s);
}
}  // namespace

namespace {
std::string version_text(const sw_version_s& v) {
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build);
}

// The handset's answer as it came over the wire ("SDAA0000000 V1.0.0\r\n"): the version is the
// text without the line end that closed the answer.
std::string handset_text(const std::array<char, 64>& text) {
    // strnlen stops at the array's end, so an answer that fills all 64 bytes without a closing
    // zero is still read within bounds.
    std::string s(text.data(), ::strnlen(text.data(), text.size()));
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
    return s;
}
}  // namespace

void take_versions(RunRecord& r, const VersionsRead& v, bool completed) {
    r.port = v.port;
    r.before_bsp = handset_text(v.handset_bsp.text);
    // emergency is tested before valid, so it wins when both are set; with neither, the text stays
    // empty and becomes null in the JSON.
    r.before_software = v.handset_software.emergency ? "emergency"
                        : v.handset_software.valid   ? version_text(v.handset_software)
                                                     : "";
    r.before_system = v.handset_system.valid ? version_text(v.handset_system) : "";
    if (completed) r.after = version_text(v.package_mmi);
}

void take_package_texts(RunRecord& r, const PackageView& p) {
    r.package_bsp = p.bsp_text;
    r.package_stack = p.stack_text;
    r.package_mmi = p.mmi_text;
    r.package_nv = p.nv_text;
}

std::string record_line(const RunRecord& r) {
    // ordered_json keeps the keys in the order they are first assigned, so moving a line below
    // changes the layout of the record.
    Json j;
    j["v"] = kRunRecordVersion;
    j["start"] = r.start;
    j["end"] = r.end;
    j["program"] = r.program;
    j["version"] = r.version;
    j["handset"] = r.handset;
    j["port"] = text_or_null(r.port);
    j["usb_serial"] = text_or_null(r.usb_serial);
    j["usb_path"] = text_or_null(r.usb_path);
    j["package"] = r.package;
    j["sha256"] = text_or_null(r.sha256);
    j["package_versions"] = {{"bsp", r.package_bsp},
                             {"stack", r.package_stack},
                             {"mmi", r.package_mmi},
                             {"nv", r.package_nv}};
    j["before"] = {{"bsp", text_or_null(r.before_bsp)},
                   {"software", text_or_null(r.before_software)},
                   {"system", text_or_null(r.before_system)}};
    j["after"] = text_or_null(r.after);
    j["bytes"] = r.bytes;
    j["segments"] = r.segments;
    j["segment_total"] = r.segment_total;
    j["resends"] = r.resends;
    j["duration"] = r.duration;
    j["result"] = r.result;
    // 0 means that no message number was recorded.
    j["string"] = r.string_number ? Json(r.string_number) : Json(nullptr);
    j["message"] = r.message;
    // Texts from the package and the handset may hold bytes that are not UTF-8.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool append_record(const std::string& file, const RunRecord& r, std::string* error) {
    return platform::append_whole_line(file, record_line(r), error);
}

std::string utc_time_text(std::int64_t unix_seconds) {
    const std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    // A four-digit year gives 20 characters, which fit in buf with the closing zero; 0 seconds
    // gives 1970-01-01T00:00:00Z.
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

}  // namespace tarvex
