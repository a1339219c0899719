// The segment transfer against tarvex-sim pacing every byte at 460800 baud (10 bits a byte), over
// a real pty with the real serial port and the worker on its own thread, for two payloads:
//   synthetic  firmware-like filler (--size bytes, 4 MiB by default);
//   code       real x86-64 machine code: the C, maths and C++ libraries that every Debian
//              machine carries, one after the other, behind the version texts the package needs.
// For each it prints, over the transfer phase ("+START" received to the finish response handled):
//   - wall time over the wire time of every frame that crossed the wire, both directions,
//     resends included (goal: at most 1.03);
//   - bytes of the write requests against those zlib's default level gives on the same segments
//     (goal for machine code: at most 0.97);
//   - wall time over the wire time that zlib's default stream of the same image would need, the
//     other frames as they were (goal for machine code: at most 0.975);
//   - the time the sender spends compressing a segment (the same compressor at the same level,
//     timed here on the same segments), and the gap between a write response and the next write
//     request on the wire.
//
//   upgrade_transfer_bench [--payload synthetic|code|both] [--size BYTES] [--sim PATH]
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/segment_packer.h"
#include "tests/e2e/upgrade_session.h"

namespace fs = std::filesystem;
using namespace tarvex::e2e;

namespace {

constexpr int kLineRate = 460800;
constexpr double kOverheadGoal = 1.03;
constexpr double kBytesGoal = 0.97;
constexpr double kZlibWireGoal = 0.975;
// The compatibility decision sends the stack area: everything after the boot loader's 256 KiB.
constexpr std::size_t kStackAreaStart = 0x40000;

double wire_seconds(double bytes) {
    return bytes * 10.0 / kLineRate;
}

struct Header {
    char cmd = 0;
    long body = 0;
};

// "cmd['w'/'c0],Seg=3,Body=0,R_Body=65536,crc[0x...]" as the log shows a frame.
std::optional<Header> header_of(const std::string& line) {
    if (line.rfind("cmd['", 0) != 0 || line.size() < 6) return std::nullopt;
    const auto at = line.find(",Body=");
    if (at == std::string::npos) return std::nullopt;
    return Header{line[5], std::strtol(line.c_str() + at + 6, nullptr, 10)};
}

// The version texts at the places the default simulated handset accepts, then the payload.
std::vector<std::uint8_t> machine_code_image(std::string* sources) {
    std::vector<std::uint8_t> image = package_image(4096);
    for (const char* path : {"/lib/x86_64-linux-gnu/libc.so.6", "/lib/x86_64-linux-gnu/libm.so.6",
                             "/usr/lib/x86_64-linux-gnu/libstdc++.so.6"}) {
        const auto bytes = read_bytes(path);
        if (bytes.empty()) continue;
        image.insert(image.end(), bytes.begin(), bytes.end());
        *sources += std::string(sources->empty() ? "" : ", ") + path;
    }
    return image;
}

bool run_payload(const std::string& name, const std::vector<std::uint8_t>& image,
                 const std::string& sim_program, bool machine_code) {
    char tmpl[] = "/tmp/tarvex-bench-XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("mkdtemp");
        return false;
    }
    const fs::path dir = tmpl;
    struct Cleanup {
        fs::path dir;
        ~Cleanup() { fs::remove_all(dir); }
    } cleanup{dir};

    const fs::path package = dir / "package.bin";
    write_bytes(package, image);
    SimProcess sim;
    std::string error;
    if (!sim.start(
            sim_program,
            {"--link", (dir / "ttyTARVEX").string(), "--registry", (dir / "ports.reg").string(),
             "--pace", "--exit-after-finish", "--timeout", "900"},
            dir / "sim.out", &error) ||
        !wait_for_file(dir / "ports.reg", std::chrono::seconds(10))) {
        std::fprintf(stderr, "tarvex-sim did not start: %s\n", error.c_str());
        return false;
    }
    const UpgradeResult r =
        run_upgrade(package.string(), dir / "ports.reg", std::chrono::minutes(15));
    // Without real-time scheduling the simulator may notice requests late on a busy machine,
    // which these figures would count as ours.
    {
        std::ifstream out(dir / "sim.out");
        for (std::string line; std::getline(out, line);)
            if (line.find("without real-time scheduling") != std::string::npos)
                std::printf("%s\n", line.c_str());
    }
    if (!r.completed) {
        std::fprintf(stderr, "%s: the upgrade did not complete%s\n", name.c_str(),
                     r.timed_out ? " (time limit)" : "");
        return false;
    }

    std::optional<SteadyClock::time_point> start, end;
    SteadyClock::time_point answered_at{};
    bool answered = false;
    long bytes = 0, frames = 0, write_bytes_sent = 0, writes = 0;
    std::vector<double> gaps_ms;
    // A write request's round trip beyond the wire time of the request and its answer: time the
    // wire stood idle on the handset's side, the pty's and the port's.
    SteadyClock::time_point sent_at{};
    long sent_bytes = 0;
    double beyond_total_ms = 0;
    long round_trips = 0;
    for (const auto& line : r.log) {
        if (!start && line.kind == tarvex::LOG_KIND_RX && line.text.rfind("+START", 0) == 0) {
            start = line.at;
            continue;
        }
        if (!start || end) continue;
        if (line.text == "Finish response received\n") end = line.at;
        const auto h = header_of(line.text);
        if (!h) continue;
        bytes += h->body + 20;
        ++frames;
        if (h->cmd == 'W') {
            write_bytes_sent += h->body + 20;
            ++writes;
            sent_at = line.at;
            sent_bytes = h->body + 20;
            if (answered)
                gaps_ms.push_back(
                    std::chrono::duration<double, std::milli>(line.at - answered_at).count());
            answered = false;
        } else if (h->cmd == 'w' || h->cmd == 's') {
            if (h->cmd == 'w' && sent_bytes > 0) {
                const double round_trip =
                    std::chrono::duration<double, std::milli>(line.at - sent_at).count();
                beyond_total_ms +=
                    round_trip -
                    1000.0 * wire_seconds(static_cast<double>(sent_bytes + h->body + 20));
                ++round_trips;
                sent_bytes = 0;
            }
            answered_at = line.at;
            answered = true;
        }
    }
    if (!start || !end) {
        std::fprintf(stderr, "%s: the transfer phase was not found in the log\n", name.c_str());
        return false;
    }

    // The same segments through zlib's default level, and through our compressor timed.
    const std::span<const std::uint8_t> sent(image.data() + kStackAreaStart,
                                             image.size() - kStackAreaStart);
    tarvex::SegmentCompressor compressor;
    std::vector<std::uint8_t> out(tarvex::kMaxFrameBody);
    long zlib_write_bytes = 0, segments = 0;
    double compress_total_ms = 0, compress_max_ms = 0;
    for (std::size_t at = 0; at < sent.size(); at += tarvex::kSegmentSize) {
        const auto raw =
            sent.subspan(at, std::min<std::size_t>(tarvex::kSegmentSize, sent.size() - at));
        uLongf n = static_cast<uLongf>(out.size());
        if (compress(out.data(), &n, raw.data(), static_cast<uLong>(raw.size())) != Z_OK)
            return false;
        zlib_write_bytes += static_cast<long>(n) + 20;
        const auto t0 = SteadyClock::now();
        if (compressor.compress(tarvex::kStrongestLevel, raw, out) == 0) return false;
        const double ms =
            std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count();
        compress_total_ms += ms;
        compress_max_ms = std::max(compress_max_ms, ms);
        ++segments;
    }
    if (writes != segments) {
        std::fprintf(stderr,
                     "%s: %ld write requests for %ld segments (resends?): the byte figures "
                     "below compare unequal counts\n",
                     name.c_str(), writes, segments);
    }

    const double wall = std::chrono::duration<double>(*end - *start).count();
    const double wire = wire_seconds(static_cast<double>(bytes));
    const double zlib_wire =
        wire_seconds(static_cast<double>(bytes - write_bytes_sent + zlib_write_bytes));
    const double overhead = wall / wire;
    const double bytes_ratio = static_cast<double>(write_bytes_sent) / zlib_write_bytes;
    const double zlib_ratio = wall / zlib_wire;
    double gap_mean = 0, gap_max = 0;
    for (double g : gaps_ms) {
        gap_mean += g / static_cast<double>(gaps_ms.size());
        gap_max = std::max(gap_max, g);
    }

    auto verdict = [](double v, double goal) { return v <= goal ? "met" : "NOT met"; };
    std::printf("== %s: image %zu bytes, %ld segments sent, %ld frames, %ld bytes on the wire\n",
                name.c_str(), image.size(), segments, frames, bytes);
    std::printf(
        "transfer wall time %.3f s, wire time %.3f s at %d baud: ratio %.4f (goal <= %.2f): %s\n",
        wall, wire, kLineRate, overhead, kOverheadGoal, verdict(overhead, kOverheadGoal));
    std::printf("write requests %ld bytes, zlib default level %ld bytes: ratio %.4f%s\n",
                write_bytes_sent, zlib_write_bytes, bytes_ratio,
                machine_code ? (bytes_ratio <= kBytesGoal ? " (goal <= 0.97): met"
                                                          : " (goal <= 0.97): NOT met")
                             : "");
    std::printf(
        "wall time over zlib default's wire time %.3f s: ratio %.4f%s\n", zlib_wire, zlib_ratio,
        machine_code
            ? (zlib_ratio <= kZlibWireGoal ? " (goal <= 0.975): met" : " (goal <= 0.975): NOT met")
            : "");
    std::printf("compressing at level %d: %.1f ms a segment on average, %.1f ms at most\n",
                tarvex::kStrongestLevel,
                compress_total_ms / static_cast<double>(std::max(segments, 1L)), compress_max_ms);
    std::printf("write response to next request: %.2f ms on average, %.2f ms at most (%zu gaps)\n",
                gap_mean, gap_max, gaps_ms.size());
    std::printf("write request round trip beyond its wire time: %.2f ms on average (%ld)\n",
                beyond_total_ms / static_cast<double>(std::max(round_trips, 1L)), round_trips);
    bool met = overhead <= kOverheadGoal;
    if (machine_code) met = met && bytes_ratio <= kBytesGoal && zlib_ratio <= kZlibWireGoal;
    return met;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t size = 4u << 20;
    std::string payload = "both";
    std::string sim_program = TARVEX_SIM_PROGRAM;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--size") {
            size = std::strtoull(argv[i + 1], nullptr, 10);
        } else if (a == "--payload") {
            payload = argv[i + 1];
        } else if (a == "--sim") {
            sim_program = argv[i + 1];
        } else {
            payload = "";
            break;
        }
    }
    if ((argc % 2) == 0 || (payload != "both" && payload != "synthetic" && payload != "code") ||
        size <= kStackAreaStart) {
        std::fprintf(stderr,
                     "usage: %s [--payload synthetic|code|both] [--size BYTES over 262144] "
                     "[--sim PATH]\n",
                     argv[0]);
        return 2;
    }
    bool met = true;
    if (payload != "code")
        met = run_payload("synthetic", package_image(size), sim_program, false) && met;
    if (payload != "synthetic") {
        std::string sources;
        const auto image = machine_code_image(&sources);
        if (image.size() <= kStackAreaStart) {
            std::fprintf(stderr, "no shared library found for the machine-code payload\n");
            return 1;
        }
        std::printf("machine code from %s\n", sources.c_str());
        met = run_payload("machine code", image, sim_program, true) && met;
    }
    return met ? 0 : 3;
}
