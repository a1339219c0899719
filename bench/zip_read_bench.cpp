// Reading a 54 MiB deflated entry into memory, as the package loader does, against Info-ZIP's
// `unzip -p archive > /dev/null` on the same archive. Prints both times (best of several runs)
// and their ratio; ours should be at most 1.0.
// Usage: zip_read_bench [ARCHIVE]  (default: made once in /tmp/tarvex-zip-bench/ with python3)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "package/zip_reader.h"

// Times two ways of inflating the same archive and compares their fastest runs. main settles the
// archive path, building the default one if it does not exist yet, then hands each reader to
// best_of as a callable that returns seconds. A negative time means failure; best_of passes it up
// and main turns it into exit code 1.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 5;
// 54 * 1048576 = 56623104 bytes, handed to the script as its first argument.
constexpr std::uint64_t kImageSize = 54ull << 20;  // the largest image a package may hold

// Firmware-like content: stretches of code-like repeats between incompressible blocks.
const char* kMakeArchive = R"(
import random, sys, zipfile
size, path = int(sys.argv[1]), sys.argv[2]
rng = random.Random(54)
parts, total = [], 0
while total < size:
    if rng.random() < 0.35:
        part = rng.randbytes(4096)
    else:
        words = [rng.randbytes(rng.choice((2, 4, 8))) for _ in range(24)]
        part = b"".join(rng.choice(words) for _ in range(1024))[:4096]
    parts.append(part)
    total += len(part)
data = b"".join(parts)[:size]
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("QZ_image.bin", data)
)";

bool make_archive(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const std::string script = path + ".py";
    if (FILE* f = std::fopen(script.c_str(), "w")) {
        std::fputs(kMakeArchive, f);
        std::fclose(f);
    } else {
        return false;
    }
    // The archive is built under a temporary name and renamed only once the script succeeds, so an
    // interrupted run leaves nothing at path that main's exists() check would take for a finished
    // archive.
    const std::string temp = path + ".part";
    const std::string command = "python3 " + script + " " + std::to_string(kImageSize) + " " + temp;
    return std::system(command.c_str()) == 0 && std::rename(temp.c_str(), path.c_str()) == 0;
}

// Seconds taken by one read of entry 0 into a fresh buffer, or a negative value on failure.
double read_ours(const std::string& path) {
    const auto start = Clock::now();
    auto zip = tarvex::zip_open(path);
    tarvex::zip_entry_s entry;
    if (!zip || tarvex::zip_get_item(zip.get(), 0, &entry) != tarvex::ZipResult::kOk) return -1;
    // The bytes start uninitialised, so the measured time holds no zero-filling of a buffer the
    // read is about to overwrite.
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(entry.unc_size);
    const auto result =
        tarvex::zip_unzip_to_memory(zip.get(), 0, std::span(buffer.get(), entry.unc_size));
    (void)tarvex::zip_close(zip);
    // The clock stops after the close, so opening, lookup, allocation and inflating all count,
    // much as unzip's time covers its whole process.
    const auto end = Clock::now();
    if (result != tarvex::ZipResult::kOk) {
        std::fprintf(stderr, "read failed: %s\n", tarvex::zip_result_text(result));
        return -1;
    }
    return std::chrono::duration<double>(end - start).count();
}

double run_unzip(const std::string& path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The redirection applies in the child only; this process keeps its own stdout for the report.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::string arg0 = "unzip", arg1 = "-p", arg2 = path;
    char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
    const auto start = Clock::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "unzip", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // The order matters: a failed spawn leaves no child to wait for, and WEXITSTATUS means
    // something only once WIFEXITED holds.
    if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return -1;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Keeps the minimum, as other load on the machine can only slow a run: 0.31, 0.29 and 0.30 give
// 0.29. One failed run ends the series with -1.
template <typename F>
double best_of(F run) {
    double best = 1e30;
    for (int i = 0; i < kRuns; ++i) {
        const double t = run();
        if (t < 0) return -1;
        best = std::min(best, t);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : "/tmp/tarvex-zip-bench/image54.zip";
    // Only the default archive is ever generated; a missing one named by the user surfaces as a
    // failed read.
    if (argc <= 1 && !std::filesystem::exists(path) && !make_archive(path)) {
        std::fprintf(stderr, "cannot make %s (python3 is needed)\n", path.c_str());
        return 1;
    }
    const double ours = best_of([&] { return read_ours(path); });
    const double theirs = best_of([&] { return run_unzip(path); });
    // If both fail, only the entry read is reported.
    if (ours < 0 || theirs < 0) {
        std::fprintf(stderr, "%s failed\n", ours < 0 ? "reading the entry" : "unzip -p");
        return 1;
    }
    std::printf("archive: %s (%ju bytes)\n", path.c_str(),
                static_cast<std::uintmax_t>(std::filesystem::file_size(path)));
    std::printf("zip_unzip_to_memory: %.1f ms (best of %d)\n", ours * 1e3, kRuns);
    std::printf("unzip -p > /dev/null: %.1f ms (best of %d)\n", theirs * 1e3, kRuns);
    std::printf("ratio ours/unzip: %.2f\n", ours / theirs);
    return 0;
}
