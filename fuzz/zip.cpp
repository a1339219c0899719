// Fuzz target for the ZIP reader: any bytes as an archive file, opened, listed forwards and
// backwards, every entry read into memory in pieces and the first one written to a file.
// Built with libFuzzer under clang (TARVEX_FUZZ=ON); under g++ zip_fuzz_replay runs it on the
// seed corpus as a unit test.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "package/zip_reader.h"

namespace {

// The input lives in an in-memory file named through /proc, so no disk is touched to open it.
struct Scratch {
    int fd = ::memfd_create("zip-fuzz", MFD_CLOEXEC);
    std::string archive = "/proc/self/fd/" + std::to_string(fd);
    std::string folder = [] {
        std::string pattern = "/tmp/zip-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        return pattern;
    }();
    ~Scratch() { ::rmdir(folder.c_str()); }
};

Scratch& scratch() {
    static Scratch s;
    if (s.fd < 0) std::abort();
    return s;
}

// Bounds the work per input: a small deflate stream can claim gigabytes.
constexpr int kMaxEntries = 32;
constexpr int kMaxCallsPerEntry = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Scratch& s = scratch();
    if (::ftruncate(s.fd, 0) != 0 || ::pwrite(s.fd, data, size, 0) != static_cast<ssize_t>(size)) {
        std::abort();
    }
    auto zip = tarvex::zip_open(s.archive);
    if (!zip) return 0;

    tarvex::zip_entry_s entry;
    if (tarvex::zip_get_item(zip.get(), -1, &entry) != tarvex::ZipResult::kOk) std::abort();
    const int count = std::min(entry.index, kMaxEntries);
    // Buffer sizes vary with the input so that entries end at every kind of border.
    std::vector<std::uint8_t> buffer(1 + size % 20000);
    for (int i = 0; i < count; ++i) {
        (void)tarvex::zip_get_item(zip.get(), i, &entry);
        for (int call = 0; call < kMaxCallsPerEntry; ++call) {
            if (tarvex::zip_unzip_to_memory(zip.get(), i, buffer) != tarvex::ZipResult::kMore)
                break;
        }
    }
    for (int i = count - 1; i >= 0; --i) (void)tarvex::zip_get_item(zip.get(), i, &entry);

    if (count > 0) {
        const std::string target = s.folder + "/out";
        (void)tarvex::zip_unzip_to_file(zip.get(), 0, target);
        struct stat st {};
        if (::lstat(target.c_str(), &st) == 0) {
            (void)(S_ISDIR(st.st_mode) ? ::rmdir(target.c_str()) : ::unlink(target.c_str()));
        }
    }
    if (tarvex::zip_close(zip) != tarvex::ZipResult::kOk || zip) std::abort();
    return 0;
}
