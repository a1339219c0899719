// tarvex-sim: a simulated Quorvel Tarvex handset behind a pseudo-terminal.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "sim/output_files.h"
#include "sim/pty_handset.h"

namespace {

using tarvex::sim::HandsetConfig;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNotFinished = 3;
// After the finish answer has gone into the pty, the upgrader still has to read it: closing the
// master at once would throw it away.
constexpr auto kFinishGrace = std::chrono::milliseconds(1000);

const char kUsage[] = R"(Usage: tarvex-sim [OPTION]...
A simulated Quorvel Tarvex handset on a pseudo-terminal. The upgrader opens the --link path as
its serial port; after the handset's restart the link points at a new pty.

Port and files:
  --link PATH            stable path of the simulated port (default $XDG_RUNTIME_DIR/ttyTARVEX,
                         else /tmp/ttyTARVEX-<uid>)
  --registry FILE        write a .reg file naming the port (SERIALCOMM and the FTDI service)
  --flash-out FILE       on exit, write the flash image to FILE and the finish records to
                         FILE.finish
  --flash-in FILE        flash content before the upgrade (else erased, 0xFF)
Handset:
  --rates R              line rates of the normal firmware: 115200, 460800 or both (default both)
  --download-rate BAUD   line rate of the upgrader after the restart (default 460800, 0 any)
  --hwver TEXT           hardware version after "+HWVER: " (default SDAA0000000 V1.0.0)
  --ggmr TEXT            answer to at+ggmr (default KOVA_v1.0.0 Jan 10 2020 10:00:00)
  --emergency            answer at+ggmr with EMERGENCY
  --nv TEXT              NV version after "NV_VER" (default 1.00)
  --sysver TEXT          system version after "OK+SYSVer:" (default KOVA_v1.0.0_ML_QV)
  --text-a TEXT --text-b TEXT --text-c TEXT
                         texts of the setup response (A defaults to the hardware version,
                         B to KRX_TET_V1.0.0, C to TARVEX_SIM)
  --date-a DATE --date-b DATE
                         dates of the setup response, "YYYY-MM-DD hh:mm:ss"
  --restart-delay MS     the port is away this long after the download command (default 2000)
  --drop-delay MS        from the OK to the download command until the port drops (default 300)
  --never-return         do not come back after the download command
  --reboot-after-finish  restart into the normal firmware after the finish answer
Timing and faults:
  --pace                 pace every byte to the line rate the upgrader set (10 bits a byte)
  --segment-delay MS     the handset's time to write one segment, before each "w"
  --frame-idle MS        quiet line after which a broken frame is answered (default 200)
  --fault SPEC           inject a fault; repeatable. SPEC is KIND[=VALUE]@TARGET[*COUNT]:
                         KIND   no-answer, delay=MS, error (AT), bad-crc, bad-etx, code=0xC1..,
                                seg-error=N, wrong-mode (setup), hangup[=MS|never]
                         TARGET at, cext, hwver, ggmr, nv-check, new-nv, sysver, download,
                                upapp, upgrade, any-at, setup, write, segN, finish, any-frame
                         COUNT  the first N matching requests (default 1), or all
                         e.g. --fault code=0xC9@seg3 --fault no-answer@upapp*all
Running:
  --exit-after-finish    exit once the finish answer has been delivered
  --timeout SECONDS      exit after this long (with --exit-after-finish: status 3)
  --verbose              log every command, answer, frame and fault to standard error
  --help                 this text

On exit (SIGINT, SIGTERM, --exit-after-finish, --timeout) it removes the link and prints a
summary line. Exit status: 0 done, 1 failure, 2 bad options, 3 the upgrade did not finish in time.
)";

struct Options {
    HandsetConfig config;
    std::string link;
    std::string registry;
    std::string flash_out;
    bool exit_after_finish = false;
    double timeout_s = 0;
    bool verbose = false;
};

std::string default_link() {
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
        return std::string(run) + "/ttyTARVEX";
    }
    return "/tmp/ttyTARVEX-" + std::to_string(::getuid());
}

bool to_int64(const std::string& text, std::int64_t* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    *out = v;
    return true;
}

bool read_file(const std::string& path, std::vector<std::uint8_t>* out, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        *error = "cannot read " + path;
        return false;
    }
    return true;
}

// Fills *o; false with *error on a bad option. *help is set by --help.
bool parse_options(int argc, char** argv, Options* o, bool* help, std::string* error) {
    HandsetConfig& c = o->config;
    const std::pair<std::string_view, std::string*> texts[] = {
        {"--link", &o->link},    {"--registry", &o->registry}, {"--flash-out", &o->flash_out},
        {"--hwver", &c.hwver},   {"--ggmr", &c.ggmr},          {"--nv", &c.nv},
        {"--sysver", &c.sysver}, {"--text-a", &c.text_a},      {"--text-b", &c.text_b},
        {"--text-c", &c.text_c},
    };
    const std::pair<std::string_view, bool*> flags[] = {
        {"--emergency", &c.emergency},
        {"--never-return", &c.never_return},
        {"--reboot-after-finish", &c.reboot_after_finish},
        {"--pace", &c.pace_wire},
        {"--exit-after-finish", &o->exit_after_finish},
        {"--verbose", &o->verbose},
    };
    const std::pair<std::string_view, std::int64_t*> millis[] = {
        {"--restart-delay", &c.restart_delay_ms},
        {"--drop-delay", &c.drop_delay_ms},
        {"--segment-delay", &c.segment_delay_ms},
        {"--frame-idle", &c.frame_idle_ms},
    };
    const std::pair<std::string_view, tarvex::sim::SimDate*> dates[] = {
        {"--date-a", &c.date_a},
        {"--date-b", &c.date_b},
    };
    auto find = [](const auto& table, const std::string& name) {
        for (const auto& [key, target] : table) {
            if (key == name) return target;
        }
        return decltype(table[0].second){nullptr};
    };

    const std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> inline_value;
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            inline_value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        if (name == "--help" || name == "-h") {
            *help = true;
            return true;
        }
        if (bool* flag = find(flags, name)) {
            if (inline_value) {
                *error = name + " takes no value";
                return false;
            }
            *flag = true;
            continue;
        }
        static constexpr std::string_view kOthers[] = {"--flash-in", "--rates", "--download-rate",
                                                       "--fault", "--timeout"};
        if (!find(texts, name) && !find(millis, name) && !find(dates, name) &&
            std::find(std::begin(kOthers), std::end(kOthers), name) == std::end(kOthers)) {
            *error = "unknown option " + name;
            return false;
        }
        std::string v;
        if (inline_value) {
            v = *inline_value;
        } else if (i + 1 < args.size()) {
            v = args[++i];
        } else {
            *error = name + " needs a value";
            return false;
        }
        std::int64_t n = 0;
        if (std::string* text = find(texts, name)) {
            *text = v;
        } else if (std::int64_t* ms = find(millis, name)) {
            if (!to_int64(v, ms) || *ms < 0) {
                *error = name + ": not a number of milliseconds: " + v;
                return false;
            }
        } else if (tarvex::sim::SimDate* date = find(dates, name)) {
            const auto parsed = tarvex::sim::parse_date(v);
            if (!parsed) {
                *error = name + ": expected \"YYYY-MM-DD hh:mm:ss\", got " + v;
                return false;
            }
            *date = *parsed;
        } else if (name == "--flash-in") {
            if (!read_file(v, &c.initial_flash, error)) return false;
        } else if (name == "--rates") {
            if (v == "both") {
                c.accepted_rates = {115200, 460800};
            } else if (v == "115200" || v == "460800") {
                c.accepted_rates = {std::stoi(v)};
            } else {
                *error = "--rates: expected 115200, 460800 or both, got " + v;
                return false;
            }
        } else if (name == "--download-rate") {
            if (!to_int64(v, &n) || n < 0 || n > 4000000) {
                *error = "--download-rate: not a line rate: " + v;
                return false;
            }
            c.download_rate = static_cast<int>(n);
        } else if (name == "--fault") {
            auto fault = tarvex::sim::parse_fault(v, error);
            if (!fault) return false;
            c.faults.push_back(*fault);
        } else if (name == "--timeout") {
            char* end = nullptr;
            o->timeout_s = std::strtod(v.c_str(), &end);
            if (v.empty() || *end != '\0' || !(o->timeout_s > 0)) {
                *error = "--timeout: not a number of seconds: " + v;
                return false;
            }
        }
    }
    if (o->link.empty()) o->link = default_link();
    if (auto why = tarvex::sim::check_config(c)) {
        *error = *why;
        return false;
    }
    return true;
}

std::string summary(const tarvex::sim::HandsetStats& st, std::int64_t run_ms) {
    char transfer[64] = "transfer not finished";
    if (st.transfer_started_ms && st.transfer_finished_ms) {
        std::snprintf(
            transfer, sizeof transfer, "transfer %.3f s",
            static_cast<double>(*st.transfer_finished_ms - *st.transfer_started_ms) / 1000.0);
    }
    char line[256];
    std::snprintf(line, sizeof line,
                  "tarvex-sim: %" PRIu64 " segments received, %" PRIu64 " resends seen, %" PRIu64
                  " bytes on the wire (%" PRIu64 " in, %" PRIu64 " out), %s, run %.3f s",
                  st.segments_written, st.resends_seen, st.bytes_received + st.bytes_sent,
                  st.bytes_received, st.bytes_sent, transfer, static_cast<double>(run_ms) / 1000.0);
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    bool help = false;
    std::string error;
    if (!parse_options(argc, argv, &o, &help, &error)) {
        std::fprintf(stderr, "tarvex-sim: %s\nTry tarvex-sim --help.\n", error.c_str());
        return kExitUsage;
    }
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (o.verbose) {
        o.config.trace = [](std::int64_t ms, std::string_view line) {
            std::fprintf(stderr, "[%8" PRId64 " ms] %.*s\n", ms, static_cast<int>(line.size()),
                         line.data());
        };
    }

    // The signals are taken by this thread alone, with sigtimedwait; the pty thread started
    // below inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    tarvex::sim::PtyHandset sim(o.config, o.link);
    if (!sim.start(&error)) {
        std::fprintf(stderr, "tarvex-sim: %s\n", error.c_str());
        return kExitFailure;
    }
    if (!o.registry.empty() && !tarvex::sim::write_registry_file(o.registry, o.link, &error)) {
        std::fprintf(stderr, "tarvex-sim: %s\n", error.c_str());
        sim.stop();
        return kExitFailure;
    }
    std::printf("tarvex-sim: handset on %s (%s)\n", o.link.c_str(), sim.slave_path().c_str());
    std::fflush(stdout);

    int status = 0;
    const timespec tick{0, 100 * 1000 * 1000};
    for (;;) {
        if (::sigtimedwait(&signals, nullptr, &tick) > 0) break;
        if (auto failure = sim.failure()) {
            std::fprintf(stderr, "tarvex-sim: %s\n", failure->c_str());
            status = kExitFailure;
            break;
        }
        if (o.exit_after_finish && sim.wait_finish_delivered(std::chrono::milliseconds(0))) {
            std::this_thread::sleep_for(kFinishGrace);
            break;
        }
        if (o.timeout_s > 0 && static_cast<double>(sim.now_ms()) >= o.timeout_s * 1000.0) {
            if (o.exit_after_finish) {
                std::fprintf(stderr, "tarvex-sim: no finished upgrade within %g s\n", o.timeout_s);
                status = kExitNotFinished;
            }
            break;
        }
    }
    const std::int64_t run_ms = sim.now_ms();
    sim.stop();

    if (!o.flash_out.empty()) {
        const std::vector<std::uint8_t> flash = sim.flash();
        if (!tarvex::sim::write_flash_files(o.flash_out, flash, sim.transfer(), &error)) {
            std::fprintf(stderr, "tarvex-sim: %s\n", error.c_str());
            status = kExitFailure;
        }
    }
    std::printf("%s\n", summary(sim.stats(), run_ms).c_str());
    return status;
}
