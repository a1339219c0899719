// tarvex-sim --modem: the handset's USB modem port on a pseudo-terminal.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/whole_file.h"
#include "sim/modem_pty.h"
#include "sim/modem_sample_image.h"
#include "sim/output_files.h"

namespace tarvex::sim {
namespace {

const char kModemUsage[] = R"(Usage: tarvex-sim --modem [OPTION]...
The handset's USB modem port on a pseudo-terminal, for tarvex upgrade --modem.

  --link PATH             stable path of the port (default $XDG_RUNTIME_DIR/ttyTARVEXMODEM,
                          else /tmp/ttyTARVEXMODEM-<uid>)
  --registry FILE         write a .reg file naming the port as a "Quorvel QZ USB Modem"
  --registry-port NAME    the port name in that file (default the link's path); COM8 for a
                          Windows program under wine, whose COM8 is the link
  --flash-out FILE        on exit, write the flash (from 0x00800000 to the end of the last block)
  --download-mode         start in download mode (else the normal software)
  --sample-image FILE     write an image this handset takes as it starts (for a "QZ_" file)
                          and exit
  --erase-ms MS           time to erase one sector (default 700); the upgrader's writes are
                          held back meanwhile
  --erase-sectors N       sectors the handset expects to erase (default 1): the line is held
                          for all of them before the erase burst, as a pty cannot hold back one
                          packet at a time
  --restart-delay MS      the port is away this long after a switch or reset (default 5000)
  --version TEXT          version text, 13 characters (default QZ_2.14.0_MQV)
  --date TEXT --time TEXT version fields A (11) and B (8) (default "Jan 10 2020", "10:00:00")
  --nv TEXT               NV text, 10 characters (default N1.00_0001)
  --boot TEXT             boot signature, 10 characters (default BOOT_V1.00)
  --fault KIND            no-answer (only the probe is answered), never-return (no port after
                          the switch to download mode), mute (nothing is answered)
  --timeout SECONDS       exit after this long
  --verbose               log every command, packet and restart to standard error
  --help                  this text
On exit (SIGINT, SIGTERM, --timeout) it removes the link and prints a summary line.
)";

// XDG_RUNTIME_DIR must be set and not empty to be used. /tmp is shared between users, so the
// fallback carries the user id: uid 1000 gives /tmp/ttyTARVEXMODEM-1000.
std::string default_link() {
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run)
        return std::string(run) + "/ttyTARVEXMODEM";
    return "/tmp/ttyTARVEXMODEM-" + std::to_string(::getuid());
}

// The whole text must be one decimal number from 0 up. strtoll stops at the first character it
// cannot use, so 700ms fails on *end; errno, cleared first because success does not reset it,
// catches a number too large for long long. On false *out keeps its old value.
bool to_ms(const std::string& v, std::int64_t* out) {
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(v.c_str(), &end, 10);
    if (v.empty() || *end || errno || n < 0) return false;
    *out = n;
    return true;
}

}  // namespace

std::string modem_registry_text(const std::string& port) {
    return "Windows Registry Editor Version 5.00\n\n"
           "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\"
           "{4D36E96D-E325-11CE-BFC1-08002BE10318}\\0000]\n"
           "\"DriverDesc\"=\"Quorvel QZ USB Modem\"\n"
           "\"AttachedTo\"=" +
           quoted(port) + "\n";
}

// Works in a fixed order: options, the check of the configuration, the sample image if asked for,
// then the port until a signal, a failure or the time-out, and last the flash file and summary.
// Returns 2 for a refused command line, 1 when the port or an output file fails, else 0.
int run_modem_sim(int argc, char** argv) {
    ModemHandsetConfig config;
    std::string link, registry, registry_port, flash_out, sample_image;
    double timeout_s = 0;
    bool verbose = false;
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the argument after the option and moves i on to it, so the loop does not read a
        // value as an option: in "--nv --help" the NV text is "--help". The name a still means the
        // option, since it refers to the element and not to i.
        auto value = [&](std::string* into) {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "tarvex-sim: %s needs a value\n", a.c_str());
                return false;
            }
            *into = args[++i];
            return true;
        };
        std::string v;
        bool ok = true;
        if (a == "--modem") {
        } else if (a == "--help" || a == "-h") {
            std::fputs(kModemUsage, stdout);
            return 0;
        } else if (a == "--download-mode") {
            config.download_mode = true;
        } else if (a == "--verbose") {
            verbose = true;
        } else if (a == "--link") {
            ok = value(&link);
        } else if (a == "--registry") {
            ok = value(&registry);
        } else if (a == "--registry-port") {
            ok = value(&registry_port);
        } else if (a == "--flash-out") {
            ok = value(&flash_out);
        } else if (a == "--sample-image") {
            ok = value(&sample_image);
        } else if (a == "--version") {
            ok = value(&config.version_text);
        } else if (a == "--date") {
            ok = value(&config.field_a);
        } else if (a == "--time") {
            ok = value(&config.field_b);
        } else if (a == "--nv") {
            ok = value(&config.nv);
        } else if (a == "--boot") {
            ok = value(&config.boot);
        } else if (a == "--erase-ms" || a == "--restart-delay") {
            // v is new for each argument, so it is still empty when value() found nothing to take;
            // that case is already reported and gets no second message.
            ok = value(&v) &&
                 to_ms(v, a == "--erase-ms" ? &config.erase_ms_per_sector : &config.restart_ms);
            if (!ok && !v.empty())
                std::fprintf(stderr, "tarvex-sim: %s: not a number of milliseconds: %s\n",
                             a.c_str(), v.c_str());
        } else if (a == "--erase-sectors") {
            ok = value(&v);
            char* end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            // strtol has run even when value() failed, so ok is tested first to avoid a second
            // message. A refused number is still stored below, but the function returns 2 before
            // config is used.
            if (ok && (v.empty() || *end || n < 1 || n > 259)) {
                std::fprintf(stderr, "tarvex-sim: --erase-sectors: 1 to 259, not %s\n", v.c_str());
                ok = false;
            }
            config.erase_sectors_expected = static_cast<int>(n);
        } else if (a == "--fault") {
            ok = value(&v);
            if (v == "no-answer") {
                config.fault = ModemFault::kNoAnswer;
            } else if (v == "never-return") {
                config.fault = ModemFault::kNeverReturn;
            } else if (v == "mute") {
                config.fault = ModemFault::kMute;
            } else if (ok) {
                std::fprintf(stderr, "tarvex-sim: --fault: no-answer, never-return or mute\n");
                ok = false;
            }
        } else if (a == "--timeout") {
            ok = value(&v);
            char* end = nullptr;
            timeout_s = std::strtod(v.c_str(), &end);
            // Written as !(timeout_s > 0) and not as timeout_s <= 0 so that "nan", which strtod
            // accepts, is refused too: every ordered comparison with it is false. 0.5 passes and
            // means half a second.
            if (ok && (v.empty() || *end || !(timeout_s > 0))) {
                std::fprintf(stderr, "tarvex-sim: --timeout: not a number of seconds: %s\n",
                             v.c_str());
                ok = false;
            }
        } else {
            std::fprintf(stderr, "tarvex-sim: unknown option %s with --modem\n", a.c_str());
            ok = false;
        }
        if (!ok) {
            std::fputs("Try tarvex-sim --modem --help.\n", stderr);
            return 2;
        }
    }
    // Checked once after the loop, so the options may come in any order, and before the sample
    // image, so a bad configuration is refused there as well.
    if (auto why = check_modem_config(config)) {
        std::fprintf(stderr, "tarvex-sim: %s\n", why->c_str());
        return 2;
    }
    if (!sample_image.empty()) {
        // Not a whole number of blocks: a run writes a part block at the end as well.
        const std::vector<std::uint8_t> image = sample_modem_image(0x18000 + 0x400);
        std::string error;
        if (!platform::write_whole_file(sample_image, image, &error)) {
            std::fprintf(stderr, "tarvex-sim: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    if (link.empty()) link = default_link();
    // Must be set before config is copied into sim below. The line is a string_view with no
    // promised terminating zero, hence the length passed to %.*s.
    if (verbose) {
        config.trace = [](std::int64_t ms, std::string_view line) {
            std::fprintf(stderr, "[%8" PRId64 " ms] %.*s\n", ms, static_cast<int>(line.size()),
                         line.data());
        };
    }

    // Blocked before sim.start() creates its thread, which inherits the mask. Left unblocked, a
    // SIGINT would take its default action and end the process before the link is removed and the
    // flash written. Blocked, it stays pending until sigtimedwait below takes it.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    PtyModemHandset sim(config, link);
    std::string error;
    if (!sim.start(&error)) {
        std::fprintf(stderr, "tarvex-sim: %s\n", error.c_str());
        return 1;
    }
    // Written only once start() has succeeded, so a port that never came up is not named in the
    // file.
    if (!registry.empty()) {
        const std::string text = modem_registry_text(registry_port.empty() ? link : registry_port);
        if (!platform::write_whole_file(
                registry, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                &error)) {
            std::fprintf(stderr, "tarvex-sim: %s\n", error.c_str());
            sim.stop();
            return 1;
        }
    }
    std::printf("tarvex-sim: modem port on %s (%s)\n", link.c_str(), sim.slave_path().c_str());
    // Standard output is fully buffered when it is not a terminal: without the flush, a script
    // waiting for this line on a pipe would not see it until exit.
    std::fflush(stdout);

    int status = 0;
    const timespec tick{0, 100 * 1000 * 1000};
    for (;;) {
        // Gives the signal's number, or -1 when 100 ms pass without one, and then the failure and
        // the time-out are looked at. The tick bounds how late they are noticed: --timeout 1 ends
        // at about 1.1 s at the latest on an idle machine.
        if (::sigtimedwait(&signals, nullptr, &tick) > 0) break;
        if (auto failure = sim.failure()) {
            std::fprintf(stderr, "tarvex-sim: %s\n", failure->c_str());
            status = 1;
            break;
        }
        if (timeout_s > 0 && static_cast<double>(sim.now_ms()) >= timeout_s * 1000.0) break;
    }
    // Read before stop(), whose drain waits for 250 ms of silence on an open port: that wait is
    // not part of the reported run time.
    const std::int64_t run_ms = sim.now_ms();
    sim.stop();
    // Counters and flash are taken only after stop(), because its drain can still feed the last
    // blocks to the handset.
    const ModemStats st = sim.stats();
    if (!flash_out.empty()) {
        const std::vector<std::uint8_t> flash = sim.flash();
        // flash_end must not exceed the flash's size, which first() takes as a precondition. With
        // no block written it is 0 and the file comes out empty. A failed write still leads on to
        // the summary, with status 1.
        if (!platform::write_whole_file(flash_out, std::span(flash).first(st.flash_end), &error)) {
            std::fprintf(stderr, "tarvex-sim: %s\n", error.c_str());
            status = 1;
        }
    }
    std::printf("tarvex-sim: %d sectors erased, erase held %.3f s, %d blocks written (%" PRIu64
                " bytes of flash), %d directory erases, %d resets, %d restarts, run %.3f s\n",
                st.erased_sectors, static_cast<double>(st.hold_ms) / 1000.0, st.blocks_written,
                st.flash_end, st.directory_erases, st.resets, st.restarts,
                static_cast<double>(run_ms) / 1000.0);
    return status;
}

}  // namespace tarvex::sim
