#pragma once
// The desktop program's --record: a FrontEnd that watches the worker's notifications beside the
// dialog (it answers nothing) and appends one record line for each run the dialog starts.
// CUpgradeProc owns it and tells it when a run starts; the dialog hands it every notification.
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "app/front_end.h"
#include "app/run_record.h"
#include "app/wire_tally.h"
#include "engine/upgrade_worker.h"

namespace tarvex {

class RunRecorder final : public FrontEnd {
  public:
    struct Hooks {
        // The package's texts, read on the upgrade thread; nothing once the worker is gone.
        std::function<void(RunRecord&)> package_texts;
        // A record that could not be written.
        std::function<void(const std::string&)> failed;
    };
    RunRecorder(std::string file, std::string program, std::string vendor_address, Hooks hooks);

    WireTally& tally() { return tally_; }
    // The front end's thread: the request has gone to the worker.
    void run_started(const UpgradeRequest& request, const std::string& digest);
    // The upgrade thread.
    void versions_read(const VersionsRead& v);
    void cable_lost() { cable_lost_.store(true); }

    void worker_ready() override {}
    void status(int) override {}
    void progress_setup(int count, int part) override;
    void progress_step(std::int64_t position) override;
    void controls(bool enable, int string_number) override;
    void end(int string_number) override;
    platform::LRESULT device_count(int) override { return 0; }
    bool ask_yes_no(int) override { return false; }
    void port_selected(const std::string&, int) override {}
    void update_controls() override {}
    void thread_end() override;

  private:
    void conclude(const char* result);

    std::string file_;
    std::string program_;
    std::string vendor_address_;
    Hooks hooks_;
    WireTally tally_;
    bool active_ = false;
    RunRecord record_;
    int part_ = 0;
    std::chrono::steady_clock::time_point started_{};
    std::mutex versions_mutex_;
    std::optional<VersionsRead> versions_;
    std::atomic<bool> cable_lost_{false};
};

}  // namespace tarvex
