/*
 * Lists the candidate serial ports that a search of the registry finds, then the modems registered
 * there, and says what hinders opening each one. Both lists go through print_port, which asks the
 * platform for a port's problems. One flag is passed to each of those calls and gathers whether
 * some port's holders could not be determined, so that the closing note appears once.
 */
#include <cstdio>

#include "app/app_settings.h"
#include "app/cli/commands.h"
#include "platform/port_access.h"
#include "platform/program_text.h"
#include "serial/port_search.h"

namespace tarvex::cli {

namespace {
// The search's log on the terminal, for --verbose.
class PrintLog : public LogSink {
  public:
    explicit PrintLog(bool on) : on_(on) {}
    void WriteLog(std::string_view text, std::uint32_t, int kind) override {
        // Without --verbose nothing is printed. With it, only kinds 1 to 3 are.
        if (!on_ || kind < 1 || kind > 3) return;
        // Written by length, because a string_view need not end in a zero as %s requires.
        std::fwrite(text.data(), 1, text.size(), stdout);
        // Text that already holds a line break gets no second one.
        if (text.find_first_of("\r\n") == std::string_view::npos) std::fputc('\n', stdout);
    }

  private:
    bool on_;
};

// The port's line, then what is in the way of opening it and the cure, or "ready".
void print_port(const std::string& line, const std::string& port, bool rule_installed,
                bool* unknown_holders) {
    const platform::PortCheck check = platform::check_port(port);
    const std::vector<std::string> problems = platform::port_problems(check, rule_installed);
    *unknown_holders = *unknown_holders || check.holders_unknown;
    if (problems.empty()) {
        std::printf("  %s  ready\n", line.c_str());
        return;
    }
    std::printf("  %s\n", line.c_str());
    for (const std::string& p : problems)
        std::printf("    %s\n", platform::paint(stdout, platform::Paint::warning, p).c_str());
}
}  // namespace

int run_ports(const PortsOptions& options) {
    platform::Settings settings(platform::Settings::default_path());
    std::string error;
    auto registry = open_configured_registry(options.registry, settings, &error);
    if (!registry) {
        std::fprintf(stderr, "tarvex ports: %s\n", error.c_str());
        return 1;
    }
    PrintLog log(options.verbose);
    PortSearch search(*registry, log);
    const int count = search.SearchPorts();
    // Looked up once, since the answer is the same for every port and for the hints at the end.
    const bool rule_installed = platform::udev_rule_installed();
    bool unknown_holders = false;
    std::printf("Candidate ports (%d):\n", count);
    for (const auto& p : search.m_portInfoList)
        print_port(p.port_name, p.port_name, rule_installed, &unknown_holders);

    std::printf("Modem ports:\n");
    RegKey modems;
    int modem_count = 0;
    if (registry->OpenKey(regkey::kModemClass, &modems) == RegResult::kOk) {
        std::string name;
        // Any result other than kOk, the end of the list included, stops the loop.
        for (std::uint32_t i = 0; modems.EnumKey(i, &name) == RegResult::kOk; ++i) {
            RegKey instance;
            // A modem key that does not open is passed over and not counted.
            if (modems.Open(name, &instance) != RegResult::kOk) continue;
            // Declared inside the loop, so a missing value cannot show the previous modem's text.
            std::string desc, attached;
            (void)instance.QueryString("DriverDesc", &desc);
            (void)instance.QueryString("AttachedTo", &attached);
            print_port(name + "  " + attached + "  (" + desc + ")", attached, rule_installed,
                       &unknown_holders);
            ++modem_count;
        }
    }
    if (modem_count == 0) std::printf("  none\n");
    // An empty list alone leaves a technician guessing.
    if (count == 0 && modem_count == 0) {
        for (const std::string& line : platform::no_port_hints(rule_installed))
            std::printf("%s\n", line.c_str());
    }
    if (unknown_holders)
        std::printf(
            "Processes of other users were not looked at: run as root to see whether one of them "
            "holds a port.\n");
    // Finding no port, or only ports with problems, is still 0. Only a registry that cannot be
    // opened gives 1.
    return 0;
}

}  // namespace tarvex::cli
