#pragma once
// What the window's scenarios (tests/traces/window/) are played against, for the Qt window's
// harness and the flow's recording view alike: handsets that restart quickly, their faults, and
// a registry that names the handset's modem ports.
#include <string>
#include <vector>

#include "sim/handset.h"
#include "tests/engine/worker_harness.h"

namespace tarvex::trace {

// A handset that restarts quickly, and back into its normal software after a finished upgrade.
inline sim::HandsetConfig quick_handset(std::vector<sim::Fault> faults = {}) {
    sim::HandsetConfig c = test::handset_config();
    c.drop_delay_ms = 50;
    c.restart_delay_ms = 150;
    c.reboot_after_finish = true;
    c.faults = std::move(faults);
    return c;
}

// A fault in the simulator's own words ("hangup=never@seg2"); a spec that does not parse is a
// fault of the test, which the parse's error names.
inline sim::Fault fault(const char* spec, std::string* error) {
    const auto f = sim::parse_fault(spec, error);
    return f.value_or(sim::Fault{});
}

// A registry text naming a modem port (ttyACM0, ttyACM1, ...) for each description.
inline std::string modem_registry_text(const std::vector<std::string>& descriptions) {
    std::string text = "Windows Registry Editor Version 5.00\n";
    for (std::size_t i = 0; i < descriptions.size(); ++i) {
        text += "\n[HKEY_LOCAL_MACHINE\\" + std::string(regkey::kModemClass) + "\\000" +
                std::to_string(i) + "]\n\"DriverDesc\"=\"" + descriptions[i] +
                "\"\n\"AttachedTo\"=\"ttyACM" + std::to_string(i) + "\"\n";
    }
    return text;
}

}  // namespace tarvex::trace
