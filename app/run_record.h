#pragma once
// The record of one handset's run (--record FILE): one JSON object a line, appended whole, what a
// service centre keeps to know which handset got what. `tarvex history FILE` reads them back.
#include <cstdint>
#include <string>

namespace tarvex {

inline constexpr int kRunRecordVersion = 1;

struct RunRecord {
    std::string start;  // UTC, "2026-12-15T13:00:00Z"
    std::string end;
    std::string program;  // "tarvex", "tarvex_upgrader"
    std::string version;
    int handset = 1;  // its place in a bench run (--repeat)
    std::string port;
    std::string usb_serial;  // where the system knows them; empty otherwise
    std::string usb_path;
    std::string package;
    std::string sha256;
    // The package's version texts (BSP, stack, MMI, NV).
    std::string package_bsp, package_stack, package_mmi, package_nv;
    // The handset's versions before the run (empty when they were never read).
    std::string before_bsp, before_software, before_system;
    std::string after;  // the package's MMI version, once the handset has it
    std::uint64_t bytes = 0;
    std::uint32_t resends = 0;
    std::int64_t segments = 0;
    std::int64_t segment_total = 0;
    double duration = 0;  // seconds
    std::string result;   // "completed", "failed", "not upgraded", "interrupted"
    int string_number = 0;
    std::string message;
};

// A run that ended on no error message of the system's own, once its cable was lost or its
// transfer had begun, left the handset half-written: a failure, not "not upgraded".
[[nodiscard]] inline bool run_broke_off(bool cable_lost, std::int64_t segment_total) {
    return cable_lost || segment_total > 0;
}
// The record's message for a lost cable, which the system shows only as its warning.
inline constexpr const char* kCableLostText = "Cable connection lost!";

struct VersionsRead;

// The handset's versions before the run, and what it got when the run completed.
void take_versions(RunRecord& r, const VersionsRead& v, bool completed);

// The package's version texts, as the worker's package holds them after a load.
struct PackageView;
void take_package_texts(RunRecord& r, const PackageView& p);

// The record as one line of JSON, ending in '\n'.
[[nodiscard]] std::string record_line(const RunRecord& r);

// Appends the record to `file` as one whole line. False with a message.
[[nodiscard]] bool append_record(const std::string& file, const RunRecord& r, std::string* error);

// A time as the records write it: UTC, "2026-12-15T13:00:00Z".
[[nodiscard]] std::string utc_time_text(std::int64_t unix_seconds);

}  // namespace tarvex
