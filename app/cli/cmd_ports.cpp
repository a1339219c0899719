#include <cstdio>

#include "app/app_settings.h"
#include "app/cli/commands.h"
#include "serial/port_search.h"

namespace tarvex::cli {

namespace {
// The search's log on the terminal, for --verbose.
class PrintLog : public LogSink {
  public:
    explicit PrintLog(bool on) : on_(on) {}
    void WriteLog(std::string_view text, std::uint32_t, int kind) override {
        if (!on_ || kind < 1 || kind > 3) return;
        std::fwrite(text.data(), 1, text.size(), stdout);
        if (text.find_first_of("\r\n") == std::string_view::npos) std::fputc('\n', stdout);
    }

  private:
    bool on_;
};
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
    std::printf("Candidate ports (%d):\n", count);
    for (const auto& p : search.m_portInfoList) std::printf("  %s\n", p.port_name.c_str());

    std::printf("Modem ports:\n");
    RegKey modems;
    int modem_count = 0;
    if (registry->OpenKey(regkey::kModemClass, &modems) == RegResult::kOk) {
        std::string name;
        for (std::uint32_t i = 0; modems.EnumKey(i, &name) == RegResult::kOk; ++i) {
            RegKey instance;
            if (modems.Open(name, &instance) != RegResult::kOk) continue;
            std::string desc, attached;
            (void)instance.QueryString("DriverDesc", &desc);
            (void)instance.QueryString("AttachedTo", &attached);
            std::printf("  %s  %s  (%s)\n", name.c_str(), attached.c_str(), desc.c_str());
            ++modem_count;
        }
    }
    if (modem_count == 0) std::printf("  none\n");
    return 0;
}

}  // namespace tarvex::cli
