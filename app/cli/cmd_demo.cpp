// tarvex demo: a whole upgrade of a simulated handset, checked byte for byte.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "app/cli/commands.h"
#include "app/cli/terminal_dialog.h"
#include "app/demo_handset.h"

namespace tarvex::cli {

// The build stops if the size limits drift from the simulated handset's. The smallest package
// leaves 4097 bytes above the kept boot loader.
static_assert(kDemoMinSize == DemoHandset::kKeptBootLoader + 4097);
static_assert(kDemoMaxSize == DemoHandset::kMaximumSize);

int run_demo(DemoOptions options) {
    constexpr std::size_t kKeptBootLoader = DemoHandset::kKeptBootLoader;
    const std::size_t size = options.size;
    bool keep = options.keep;
    std::string error;
    DemoHandset handset;
    DemoHandset::Options demo;
    demo.size = size;
    demo.timeout_seconds = 120;
    // Lets the simulator end by itself after a completed upgrade, so that wait_simulator below has
    // an exit status to collect.
    demo.exit_after_finish = true;
    if (!handset.start(demo, &error)) {
        std::fprintf(stderr, "tarvex demo: %s\n", error.c_str());
        // A start that failed part way may already have made its folder. It is then kept whatever
        // options.keep says, as its files can show the cause.
        if (!handset.folder().empty()) {
            handset.keep();
            std::printf("Files kept in %s\n", handset.folder().c_str());
        }
        return 1;
    }
    std::printf("Sample package: %s (%zu bytes)\n", handset.package().c_str(), size);
    std::printf("Simulated handset: %s (pid %d)\n", (handset.folder() / "ttyTARVEX").c_str(),
                static_cast<int>(handset.simulator_pid()));

    UpgradeOptions o;
    o.package = handset.package().string();
    o.registry = handset.registry().string();
    // ask() takes this as a yes and returns before it looks at the terminal, so the battery
    // question does not stop the demo.
    o.answer = true;
    o.log_file = handset.log().string();
    TerminalDialog dialog(std::move(o), stdout, stderr);
    const int upgrade_status = dialog.run();
    // After a completed upgrade the handset ends by itself; otherwise it is told to.
    if (upgrade_status != 0) handset.terminate();
    // A missing status becomes -1, which is not 0 and so ends in the failure branch for the
    // simulator.
    const int sim_status = handset.wait_simulator(30).value_or(-1);

    int result = 1;
    // The checks run in this order so that the first cause is the one reported. The flash is
    // compared only after the upgrade returned 0 and the simulator ended with 0, so nothing is
    // still writing it.
    if (upgrade_status != 0) {
        std::fprintf(stderr, "Demo failed: the upgrade did not complete (log: %s)\n",
                     handset.log().c_str());
        keep = true;
    } else if (sim_status != 0) {
        std::fprintf(stderr, "Demo failed: the simulated handset ended with status %d\n",
                     sim_status);
        keep = true;
    } else if (handset.flash_matches_package()) {
        std::printf(
            "Flash check: the handset's flash from 0x%zx holds the package's %zu bytes "
            "from 0x%zx, byte for byte.\nDemo passed.\n",
            kKeptBootLoader, size - kKeptBootLoader, kKeptBootLoader);
        result = 0;
    } else {
        std::fprintf(stderr, "Demo failed: the flash image %s differs from the package\n",
                     handset.flash().c_str());
        keep = true;
    }
    // Each failure after the start has set keep, so the log and the flash image stay even without
    // the option.
    if (keep) {
        handset.keep();
        std::printf("Files kept in %s\n", handset.folder().c_str());
    }
    return result;
}

}  // namespace tarvex::cli
