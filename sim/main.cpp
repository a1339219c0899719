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

#include "platform/command_line.h"
#include "sim/modem_pty.h"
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

// The raw string keeps line breaks and indentation as typed on the help screen. The exit statuses
// listed at its end repeat the kExit constants above, so the two change together.
constexpr const char* kFooter =
    R"(With --modem, the handset's USB modem port instead (tarvex-sim --modem --help).
Fault SPEC is KIND[=VALUE]@TARGET[*COUNT]:
  KIND   no-answer, delay=MS, error (AT), bad-crc, bad-etx, code=0xC1..,
         seg-error=N, wrong-mode (setup), hangup[=MS|never]
  TARGET at, cext, hwver, ggmr, nv-check, new-nv, sysver, download,
         upapp, upgrade, any-at, setup, write, segN, finish, any-frame
  COUNT  the first N matching requests (default 1), or all
  e.g. --fault code=0xC9@seg3 --fault no-answer@upapp*all

On exit (SIGINT, SIGTERM, --exit-after-finish, --timeout) it removes the link and prints a
summary line. Exit status: 0 done, 1 failure, 2 bad options, 3 the upgrade did not finish in time.
)";

// add_options() binds the command line to these fields, then finish_options() fills the default
// link and checks the combination. main() reads them only after both have succeeded.
struct Options {
    HandsetConfig config;
    std::string link;
    std::string registry;
    // Left empty, the .reg file names the link path itself.
    std::string registry_port;
    std::string flash_out;
    bool exit_after_finish = false;
    bool flash_each = false;
    // Zero means no time limit. The option accepts only positive numbers, so zero can only mean
    // that it was not given.
    double timeout_s = 0;
    bool verbose = false;
};

// An XDG_RUNTIME_DIR that is set but empty counts as unset, otherwise the link would land in the
// root directory. The user id in the /tmp name keeps the links of several users on one machine
// apart.
std::string default_link() {
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
        return std::string(run) + "/ttyTARVEX";
    }
    return "/tmp/ttyTARVEX-" + std::to_string(::getuid());
}

// Replaces *out with the whole file, opened in binary mode so that no byte of a flash image is
// translated. On false, *error holds a message ready to show.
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

// Options of the command line into *o. What CLI11 cannot check alone (the fault texts, the
// dates, the whole configuration) is checked here, so a bad value is wrong usage too.
void add_options(CLI::App& app, Options* o, std::vector<std::string>* faults) {
    // The options and callbacks below keep references into *o and write there during parsing,
    // after this function has returned. *o and *faults must therefore stay alive and in place
    // until the parse is done.
    HandsetConfig& c = o->config;
    // One shape for all the millisecond options: a negative value is refused during parsing, zero
    // is allowed.
    const auto millis = [&](const char* name, std::int64_t* into, const char* what,
                            const char* group) {
        app.add_option(name, *into, what)
            ->check(CLI::NonNegativeNumber)
            ->type_name("MS")
            ->group(group);
    };
    // The callback runs during parsing, long after this helper has returned, so it captures the
    // target pointer and the option name by value. The name has to be a string literal or live as
    // long.
    const auto date = [&](const char* name, tarvex::sim::SimDate* into, const char* what,
                          const char* group) {
        app.add_option_function<std::string>(
               name,
               [into, name](const std::string& v) {
                   const auto parsed = tarvex::sim::parse_date(v);
                   // CLI11 turns a ValidationError thrown in a callback into an ordinary parse
                   // error, so a bad date is reported like any other bad option.
                   if (!parsed)
                       throw CLI::ValidationError(name,
                                                  "expected \"YYYY-MM-DD hh:mm:ss\", got " + v);
                   *into = *parsed;
               },
               what)
            ->type_name("DATE")
            ->group(group);
    };

    // The group strings only choose the heading under which an option appears in the help.
    const char* port = "Port and files";
    app.add_option("--link", o->link,
                   "Stable path of the simulated port (default $XDG_RUNTIME_DIR/ttyTARVEX, else "
                   "/tmp/ttyTARVEX-<uid>)")
        ->type_name("PATH")
        ->group(port);
    app.add_option("--registry", o->registry,
                   "Write a .reg file naming the port (SERIALCOMM and the FTDI service)")
        ->type_name("FILE")
        ->group(port);
    app.add_option("--registry-port", o->registry_port,
                   "The port name the .reg file gives (default the link's path); COM9 for a "
                   "Windows program under wine, whose COM9 is the link")
        ->type_name("NAME")
        ->group(port);
    app.add_option("--flash-out", o->flash_out,
                   "On exit, write the flash image to FILE and the finish records to FILE.finish")
        ->type_name("FILE")
        ->group(port);
    app.add_flag("--flash-each", o->flash_each,
                 "With --flash-out: also write FILE.N and FILE.N.finish as each finish answer N "
                 "(1, 2, ...) leaves them, for many upgrades in a row")
        ->group(port);
    // The file is read while the options are parsed, so an unreadable one stops the program as
    // wrong usage before any port exists.
    app.add_option_function<std::string>(
           "--flash-in",
           [&c](const std::string& v) {
               std::string error;
               if (!read_file(v, &c.initial_flash, &error))
                   throw CLI::ValidationError("--flash-in", error);
           },
           "Flash content before the upgrade (else erased, 0xFF)")
        ->type_name("FILE")
        ->group(port);

    const char* handset = "Handset";
    app.add_option_function<std::string>(
           "--rates",
           [&c](const std::string& v) {
               // The IsMember check below runs before this callback, so std::stoi sees only 115200
               // or 460800 and cannot throw. "both" gives the list {115200, 460800}, "460800"
               // gives {460800}.
               c.accepted_rates =
                   v == "both" ? std::vector<int>{115200, 460800} : std::vector<int>{std::stoi(v)};
           },
           "Line rates of the normal firmware: 115200, 460800 or both (default both)")
        ->check(CLI::IsMember({"115200", "460800", "both"}))
        ->type_name("R")
        ->group(handset);
    app.add_option("--download-rate", c.download_rate,
                   "Line rate of the upgrader after the restart (default 460800, 0 any)")
        ->check(CLI::Range(0, 4000000))
        ->type_name("BAUD")
        ->group(handset);
    app.add_option("--hwver", c.hwver,
                   "Hardware version after \"+HWVER: \" (default SDAA0000000 V1.0.0)")
        ->type_name("TEXT")
        ->group(handset);
    app.add_option("--ggmr", c.ggmr, "Answer to at+ggmr (default KOVA_v1.0.0 Jan 10 2020 10:00:00)")
        ->type_name("TEXT")
        ->group(handset);
    app.add_flag("--emergency", c.emergency, "Answer at+ggmr with EMERGENCY")->group(handset);
    app.add_option("--nv", c.nv, "NV version after \"NV_VER\" (default 1.00)")
        ->type_name("TEXT")
        ->group(handset);
    app.add_option("--sysver", c.sysver,
                   "System version after \"OK+SYSVer:\" (default KOVA_v1.0.0_ML_QV)")
        ->type_name("TEXT")
        ->group(handset);
    app.add_option("--text-a", c.text_a,
                   "Text A of the setup response (default: the hardware version)")
        ->type_name("TEXT")
        ->group(handset);
    app.add_option("--text-b", c.text_b, "Text B of the setup response (default KRX_TET_V1.0.0)")
        ->type_name("TEXT")
        ->group(handset);
    app.add_option("--text-c", c.text_c, "Text C of the setup response (default TARVEX_SIM)")
        ->type_name("TEXT")
        ->group(handset);
    date("--date-a", &c.date_a, "Date A of the setup response, \"YYYY-MM-DD hh:mm:ss\"", handset);
    date("--date-b", &c.date_b, "Date B of the setup response, \"YYYY-MM-DD hh:mm:ss\"", handset);
    millis("--restart-delay", &c.restart_delay_ms,
           "The port is away this long after the download command (default 2000)", handset);
    millis("--drop-delay", &c.drop_delay_ms,
           "From the OK to the download command until the port drops (default 300)", handset);
    app.add_flag("--never-return", c.never_return, "Do not come back after the download command")
        ->group(handset);
    // A handset restarts into its new software once it is written, so by default the simulated
    // one does too, ready for the next upgrade; --stay-in-upgrader keeps it in its upgrader.
    c.reboot_after_finish = true;
    app.add_flag("--reboot-after-finish", c.reboot_after_finish,
                 "Restart into the normal firmware after the finish answer (the default)")
        ->group(handset);
    // A callback is needed because this flag clears the field, where a plain bound flag would set
    // it.
    app.add_flag_callback(
           "--stay-in-upgrader", [&c] { c.reboot_after_finish = false; },
           "Stay in the upgrader after the finish answer, as an unplugged handset would")
        ->group(handset);

    const char* timing = "Timing and faults";
    app.add_flag("--pace", c.pace_wire,
                 "Pace every byte to the line rate the upgrader set (10 bits a byte)")
        ->group(timing);
    millis("--segment-delay", &c.segment_delay_ms,
           "The handset's time to write one segment, before each \"w\"", timing);
    millis("--frame-idle", &c.frame_idle_ms,
           "Quiet line after which a broken frame is answered (default 200)", timing);
    // Only the texts are collected here; finish_options() parses them. CLI11 lets a vector option
    // take several values in a row, so extra arguments are switched off and each --fault takes
    // exactly one SPEC.
    app.add_option("--fault", *faults, "Inject a fault (repeatable; SPEC below)")
        ->type_name("SPEC")
        ->allow_extra_args(false)
        ->group(timing);

    const char* running = "Running";
    app.add_flag("--exit-after-finish", o->exit_after_finish,
                 "Exit once the finish answer has been delivered")
        ->group(running);
    app.add_option("--timeout", o->timeout_s,
                   "Exit after this long (with --exit-after-finish: status 3)")
        ->check(CLI::PositiveNumber)
        ->type_name("SECONDS")
        ->group(running);
    app.add_flag("--verbose", o->verbose,
                 "Log every command, answer, frame and fault to standard error")
        ->group(running);
}

// What the options leave to be checked as a whole; false with *error.
bool finish_options(Options* o, const std::vector<std::string>& faults, std::string* error) {
    // Faults join the configuration in command-line order, and the first one that does not parse
    // ends the check with the parser's message in *error.
    for (const std::string& spec : faults) {
        auto fault = tarvex::sim::parse_fault(spec, error);
        if (!fault) return false;
        o->config.faults.push_back(*fault);
    }
    // Filled in only after parsing, so a path given with --link wins.
    if (o->link.empty()) o->link = default_link();
    if (o->flash_each && o->flash_out.empty()) {
        *error = "--flash-each goes with --flash-out";
        return false;
    }
    // check_config() returns the reason for a refusal, and an empty optional when the
    // configuration is acceptable. It runs after the faults are added, so it sees them too.
    if (auto why = tarvex::sim::check_config(o->config)) {
        *error = *why;
        return false;
    }
    return true;
}

// The run time is passed in because main() takes it before stopping the handset. Times are in
// milliseconds and shown in seconds: a transfer from 1500 to 62750 prints as "transfer 61.250 s".
std::string summary(const tarvex::sim::HandsetStats& st, std::int64_t run_ms) {
    // This text stays unless both the start and the end of the transfer are known, so an upgrade
    // broken off midway shows no duration.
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

// Runs in a fixed order: parse and check the options, block the signals, start the handset, poll
// until something ends the run, stop, write the files, print the summary. Bad options return
// before any port is created. The --modem scan comes ahead of the parser, which knows none of the
// modem's options.
int main(int argc, char** argv) {
    // The modem port is another device with its own options.
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--modem") return tarvex::sim::run_modem_sim(argc, argv);
    Options o;
    std::vector<std::string> faults;
    CLI::App app(
        "A simulated Quorvel Tarvex handset on a pseudo-terminal. The upgrader opens the "
        "--link path as its serial port; after the handset's restart the link points at "
        "a new pty.",
        "tarvex-sim");
    platform::prepare_command_line(app);
    app.footer(kFooter);
    add_options(app, &o, &faults);
    // A status here ends the program at once with that exit code; an empty result means carry on.
    if (auto status = platform::parse_command_line(app, argc, argv)) return *status;
    std::string error;
    if (!finish_options(&o, faults, &error)) {
        std::fprintf(stderr, "tarvex-sim: %s\nRun 'tarvex-sim --help' for more.\n", error.c_str());
        return kExitUsage;
    }
    if (o.verbose) {
        // Set before the configuration is handed to the handset below. The precision in "%.*s" is
        // needed because a string_view need not end in a null character.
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
    // Must come before sim.start(): a thread created earlier would have the signals unblocked, and
    // SIGINT there would kill the process without removing the link. Blocked signals stay pending
    // until sigtimedwait collects them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    tarvex::sim::PtyHandset sim(o.config, o.link);
    sim.keep_each_finish(o.flash_each);
    // Takes the finishes gathered since the last call and writes each under its own number: with
    // --flash-out flash.bin, finish 2 goes to flash.bin.2. Without --flash-each it does nothing
    // and reports success. It stops at the first file that cannot be written.
    auto write_each_finish = [&] {
        if (!o.flash_each) return true;
        for (const auto& f : sim.take_finished_flashes()) {
            if (!tarvex::sim::write_flash_files(o.flash_out + "." + std::to_string(f.number),
                                                f.flash, f.transfer, &error)) {
                std::fprintf(stderr, "tarvex-sim: %s\n", error.c_str());
                return false;
            }
        }
        return true;
    };
    if (!sim.start(&error)) {
        std::fprintf(stderr, "tarvex-sim: %s\n", error.c_str());
        return kExitFailure;
    }
    if (!o.registry.empty() &&
        !tarvex::sim::write_registry_file(
            o.registry, o.registry_port.empty() ? o.link : o.registry_port, &error)) {
        std::fprintf(stderr, "tarvex-sim: %s\n", error.c_str());
        // The handset is already running at this point, unlike after the failed start above, so it
        // is stopped before returning.
        sim.stop();
        return kExitFailure;
    }
    std::printf("tarvex-sim: handset on %s (%s)\n", o.link.c_str(), sim.slave_path().c_str());
    // Missing real-time scheduling is only a warning; the run goes on with looser timing.
    if (const int err = sim.realtime_error())
        std::printf(
            "tarvex-sim: the paced wire runs without real-time scheduling (%s): answers "
            "may come late on a busy machine\n",
            std::strerror(err));
    // Output to a pipe or file is buffered in blocks, so without the flush a script waiting for
    // the port's name would see nothing until exit.
    std::fflush(stdout);

    int status = 0;
    // 100 ms, in nanoseconds. It is the pause between rounds of the checks below, so a finish, a
    // failure or the time limit is noticed about that much late at worst.
    const timespec tick{0, 100 * 1000 * 1000};
    for (;;) {
        // Returns the signal's number when one is pending, which is a normal end with status 0. A
        // timeout or an interrupted wait gives -1 and falls through to the checks.
        if (::sigtimedwait(&signals, nullptr, &tick) > 0) break;
        if (!write_each_finish()) {
            status = kExitFailure;
            break;
        }
        if (auto failure = sim.failure()) {
            std::fprintf(stderr, "tarvex-sim: %s\n", failure->c_str());
            status = kExitFailure;
            break;
        }
        // A limit of zero makes this a poll that does not delay the loop. It stands before the
        // time limit, so an upgrade found finished in the same round as the limit still ends with
        // status 0.
        if (o.exit_after_finish && sim.wait_finish_delivered(std::chrono::milliseconds(0))) {
            std::this_thread::sleep_for(kFinishGrace);
            break;
        }
        // The limit is in seconds and may have a fraction: 2.5 ends the run once now_ms() reaches
        // 2500.
        if (o.timeout_s > 0 && static_cast<double>(sim.now_ms()) >= o.timeout_s * 1000.0) {
            // Running out of time is a failure only when a finish was being waited for; otherwise
            // --timeout just sets the length of the run and the status stays 0.
            if (o.exit_after_finish) {
                std::fprintf(stderr, "tarvex-sim: no finished upgrade within %g s\n", o.timeout_s);
                status = kExitNotFinished;
            }
            break;
        }
    }
    // Read before stop(), so the time spent shutting down is not counted in the run.
    const std::int64_t run_ms = sim.now_ms();
    sim.stop();
    // Picks up finishes that came after the loop's last round, such as one just before a signal.
    if (!write_each_finish()) status = kExitFailure;

    // The final image is written however the loop ended, even after a failure or a timeout, so a
    // partial upgrade can be examined. A failed write replaces the earlier status, so 3 becomes 1.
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
