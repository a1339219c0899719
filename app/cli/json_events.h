#pragma once
// tarvex upgrade --json: one JSON object a line on standard output for each event of a run, in
// order (docs/json-events.md). It is a front end in front of the terminal's: every call of the
// worker's typed interface is written as an event and handed on, and a question's event carries
// the answer the terminal gave. The run's start, the run's end and the program's exit come from
// the terminal front end, which alone knows them.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "app/front_end.h"
#include "app/wire_tally.h"
#include "engine/upgrade_worker.h"

namespace tarvex::cli {

// 2: the battery warning's question comes before the first run's start.
inline constexpr int kJsonEventsVersion = 2;

struct RunStart {
    std::string package;
    std::string sha256;  // empty when the file could not be read
    std::string port;    // empty: searched
};

struct RunEnd {
    std::string result;         // "completed", "failed", "not upgraded", "interrupted"
    int string_number = 0;      // the message that ended the run; 0 for none
    std::string text;           // its text
    int exit_status = 0;        // what the run alone would give: 0 completed, else 1
    double duration = 0;        // seconds
    std::uint64_t bytes = 0;    // on the wire, both AT commands and frames
    std::uint32_t resends = 0;  // frames written again
    std::int64_t segments = 0;  // acknowledged by the handset
    std::int64_t segment_total = 0;
};

class JsonEvents final : public FrontEnd {
  public:
    JsonEvents(FrontEnd& inner, std::FILE* out, const WireTally& tally, std::string vendor_address);

    // The handset's index (1, 2, ... with --repeat) in every later event.
    void set_handset(int index) { handset_ = index; }
    void run_start(const RunStart& start);
    void run_end(const RunEnd& end);
    // A question the terminal front end asked of its own (the battery warning) and its answer.
    void question(int string_number, bool answer);
    void exit(int status, int handsets, int upgraded, int failed, int not_upgraded);

    void worker_ready() override { inner_.worker_ready(); }
    void status(int string_number) override;
    void progress_setup(int count, int part) override;
    void progress_step(std::int64_t position) override;
    void controls(bool enable, int string_number) override;
    void end(int string_number) override;
    platform::LRESULT device_count(int count) override;
    bool ask_yes_no(int string_number) override;
    void port_selected(const std::string& port, int baud) override;
    void update_controls() override { inner_.update_controls(); }
    void thread_end() override { inner_.thread_end(); }
    void cable_lost() override { inner_.cable_lost(); }
    void message_box(const std::string& text) override { inner_.message_box(text); }
    // The handset's event, then the terminal's own use of the versions.
    void versions_read(const VersionsRead& v) override;

  private:
    using Json = nlohmann::ordered_json;
    Json event(const char* name) const;
    void write(const Json& j);
    std::string text_of(int string_number) const;

    FrontEnd& inner_;
    std::FILE* out_;
    bool broken_ = false;  // a write failed: no more events
    const WireTally& tally_;
    std::string vendor_address_;
    int handset_ = 1;
    int part_ = 0;
    std::int64_t total_ = 0;
    std::chrono::steady_clock::time_point transfer_start_{};
    std::uint64_t bytes_at_transfer_start_ = 0;
    int last_count_ = -1;
    platform::LRESULT last_count_result_ = -1;
};

}  // namespace tarvex::cli
