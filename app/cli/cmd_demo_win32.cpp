// tarvex demo on Windows: a whole upgrade of the simulated handset, which runs inside this program
// behind an in-memory port (there is no pseudo-terminal to put tarvex-sim behind), checked byte
// for byte.
#include <cstdio>

#include "app/cli/commands.h"
#include "app/cli/terminal_dialog.h"
#include "app/demo_in_process.h"
#include "platform/file_open.h"

namespace tarvex::cli {

// Starts the handset, runs the normal terminal dialog against it and compares the flash
// afterwards. There is no simulator process here, so no process id or exit status takes part in
// the result.
int run_demo(DemoOptions options) {
    constexpr std::size_t kKeptBootLoader = 0x40000;
    InProcessDemo demo;
    std::string error;
    if (!demo.start(options.size, &error)) {
        std::fprintf(stderr, "tarvex demo: %s\n", error.c_str());
        return 1;
    }
    std::printf("Sample package: %s (%zu bytes)\n", platform::utf8_of(demo.package()).c_str(),
                options.size);
    std::printf("Simulated handset: inside this program, on the port %s\n",
                InProcessDemo::port().c_str());

    UpgradeOptions o;
    o.package = platform::utf8_of(demo.package());
    o.registry = platform::utf8_of(demo.registry());
    o.answer = true;
    o.log_file = platform::utf8_of(demo.log());
    // Hands the dialog the demo's own devices, which is how it reaches the in-memory port.
    o.serial_devices = demo.devices();
    TerminalDialog dialog(std::move(o), stdout, stderr);
    const int upgrade_status = dialog.run();

    // A copy, because a failure below turns it on whatever the option said.
    bool keep = options.keep;
    int result = 1;
    if (upgrade_status != 0) {
        std::fprintf(stderr, "Demo failed: the upgrade did not complete (log: %s)\n",
                     platform::utf8_of(demo.log()).c_str());
        keep = true;
    } else if (demo.wait_finish(std::chrono::seconds(5)) && demo.flash_matches_package()) {
        // For a package of 327680 bytes (0x50000) this reports 65536 bytes from 0x40000, since the
        // first 262144 are left out of the count.
        std::printf(
            "Flash check: the handset's flash from 0x%zx holds the package's %zu bytes "
            "from 0x%zx, byte for byte.\nDemo passed.\n",
            kKeptBootLoader, options.size - kKeptBootLoader, kKeptBootLoader);
        result = 0;
    } else {
        std::fprintf(stderr, "Demo failed: the handset's flash differs from the package\n");
        keep = true;
    }
    if (keep) {
        demo.keep();
        std::printf("Files kept in %s\n", platform::utf8_of(demo.folder()).c_str());
    }
    return result;
}

}  // namespace tarvex::cli
