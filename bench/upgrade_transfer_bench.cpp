// The segment transfer's overhead over the wire: a whole upgrade of a 4 MiB image against
// tarvex-sim pacing every byte at 460800 baud (10 bits a byte), over a real pty with the real
// serial port and the worker on its own thread. Prints the transfer phase's wall time ("+START"
// received to the finish response handled) divided by the wire time of every frame that crossed
// the wire in that phase, both directions, resends included. Goal: at most 1.03.
//
//   upgrade_transfer_bench [--size BYTES] [--sim PATH]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/e2e/upgrade_session.h"

namespace fs = std::filesystem;
using namespace tarvex::e2e;

namespace {

constexpr int kLineRate = 460800;
constexpr double kGoal = 1.03;

// Bytes of the frame whose header line this is ("cmd['w'/'c0],Seg=3,Body=0,..."): body + 20.
std::optional<long> frame_bytes(const std::string& line) {
    if (line.rfind("cmd[", 0) != 0) return std::nullopt;
    const auto at = line.find(",Body=");
    if (at == std::string::npos) return std::nullopt;
    return std::strtol(line.c_str() + at + 6, nullptr, 10) + 20;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t size = 4u << 20;
    std::string sim_program = TARVEX_SIM_PROGRAM;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--size") {
            size = std::strtoull(argv[i + 1], nullptr, 10);
        } else if (a == "--sim") {
            sim_program = argv[i + 1];
        } else {
            std::fprintf(stderr, "usage: %s [--size BYTES] [--sim PATH]\n", argv[0]);
            return 2;
        }
    }
    char tmpl[] = "/tmp/tarvex-bench-XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = tmpl;
    struct Cleanup {
        fs::path dir;
        ~Cleanup() { fs::remove_all(dir); }
    } cleanup{dir};

    const fs::path package = dir / "package.bin";
    write_bytes(package, package_image(size));
    SimProcess sim;
    std::string error;
    if (!sim.start(
            sim_program,
            {"--link", (dir / "ttyTARVEX").string(), "--registry", (dir / "ports.reg").string(),
             "--pace", "--exit-after-finish", "--timeout", "900"},
            dir / "sim.out", &error) ||
        !wait_for_file(dir / "ports.reg", std::chrono::seconds(10))) {
        std::fprintf(stderr, "tarvex-sim did not start: %s\n", error.c_str());
        return 1;
    }
    const UpgradeResult r =
        run_upgrade(package.string(), dir / "ports.reg", std::chrono::minutes(15));
    if (!r.completed) {
        std::fprintf(stderr, "the upgrade did not complete%s\n",
                     r.timed_out ? " (time limit)" : "");
        return 1;
    }

    std::optional<SteadyClock::time_point> start, end;
    long bytes = 0, frames = 0;
    for (const auto& line : r.log) {
        if (!start && line.kind == tarvex::LOG_KIND_RX && line.text.rfind("+START", 0) == 0) {
            start = line.at;
        } else if (start && !end) {
            if (line.text == "Finish response received\n") end = line.at;
            if (const auto n = frame_bytes(line.text)) {
                bytes += *n;
                ++frames;
            }
        }
    }
    if (!start || !end) {
        std::fprintf(stderr, "the transfer phase was not found in the log\n");
        return 1;
    }
    const double wall = std::chrono::duration<double>(*end - *start).count();
    const double wire = static_cast<double>(bytes) * 10.0 / kLineRate;
    const double ratio = wall / wire;
    std::printf("image %zu bytes, %ld frames, %ld bytes on the wire\n", size, frames, bytes);
    std::printf("transfer wall time %.3f s, wire time %.3f s at %d baud\n", wall, wire, kLineRate);
    std::printf("ratio %.4f (goal <= %.2f): %s\n", ratio, kGoal,
                ratio <= kGoal ? "met" : "NOT met");
    return ratio <= kGoal ? 0 : 3;
}
