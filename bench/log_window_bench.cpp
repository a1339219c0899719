// Appending to a long log: 200,000 coloured lines, one at a time, to a shown log window (Qt
// offscreen). Each append is timed; about once a frame (16 ms) the append that comes due also
// runs the event loop, where the window lays out and paints, and that time counts as part of it.
// Prints lines per second, the median append and the slowest one.
// Usage: log_window_bench [LINES]   Exit status 1 when the median reaches 0.2 ms or the slowest
// 50 ms.
#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/gui/log_window.h"
#include "core/log_sink.h"
#include "engine/log_model.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const long count = argc > 1 ? std::atol(argv[1]) : 200'000;
    if (count <= 0) {
        std::fprintf(stderr, "usage: log_window_bench [LINES]\n");
        return 2;
    }

    // Lines as the worker writes them: timer lines, transmitted and received texts, red events.
    using namespace tarvex;
    const std::array<std::pair<const char*, std::uint32_t>, 5> kinds = {{
        {"IDT_WRITE_RESPONSE timer set\n", colour::kTimer},
        {"AT+UPGRADE\r", colour::kTx},
        {"+START", colour::kRx},
        {"write request 17 of 864, 65536 bytes\n", colour::kBlack},
        {"COM5 Port Closed\n", colour::kRed},
    }};
    platform::LocalTime t{};
    t.year = 2026;
    t.month = 12;
    t.day = 15;
    std::vector<LogLine> lines;
    lines.reserve(static_cast<std::size_t>(count));
    for (long i = 0; i < count; ++i) {
        const auto& [text, colour] = kinds[static_cast<std::size_t>(i) % kinds.size()];
        t.millisecond = i % 1000;
        lines.push_back({format_log_line(t, text, 1 + static_cast<int>(i % 3)), colour});
    }

    gui::CATLog window;
    window.show();
    QCoreApplication::processEvents();

    std::vector<double> ms(static_cast<std::size_t>(count));
    QElapsedTimer total;
    total.start();
    using Clock = std::chrono::steady_clock;
    auto last_frame = Clock::now();
    for (long i = 0; i < count; ++i) {
        const auto start = Clock::now();
        window.append_lines({&lines[static_cast<std::size_t>(i)], 1});
        // The event loop gets its turn about once a frame, as it does while lines stream in:
        // that append also pays for the layout and the painting of everything since the last.
        if (start - last_frame >= std::chrono::milliseconds(16)) {
            QCoreApplication::processEvents();
            last_frame = Clock::now();
        }
        ms[static_cast<std::size_t>(i)] =
            std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    QCoreApplication::processEvents();
    const double seconds = static_cast<double>(total.nsecsElapsed()) / 1e9;

    std::vector<double> sorted = ms;
    std::nth_element(sorted.begin(), sorted.begin() + count / 2, sorted.end());
    const double median = sorted[static_cast<std::size_t>(count / 2)];
    const auto slowest = std::max_element(ms.begin(), ms.end());
    std::printf("lines appended    %ld (window shows %d)\n", count, window.line_count());
    std::printf("lines per second  %.0f\n", static_cast<double>(count) / seconds);
    std::printf("median append     %.4f ms\n", median);
    std::printf("slowest append    %.3f ms (line %ld)\n", *slowest,
                static_cast<long>(slowest - ms.begin()) + 1);
    const bool ok = median < 0.2 && *slowest < 50.0 && window.line_count() == count;
    std::printf("%s (targets: median < 0.2 ms, slowest < 50 ms)\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
