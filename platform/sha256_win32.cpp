// SHA-256 on Windows through the system's own CNG provider (bcrypt.dll): a hash that Windows
// keeps and validates, and no library of ours to carry in tarvex.exe.
#include <windows.h>
// windows.h first: bcrypt.h takes its types from it.
#include <bcrypt.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "platform/sha256.h"
#include "platform/win32_text.h"

namespace platform {

namespace {

constexpr std::size_t kDigestBytes = 32;

// One hash in progress: the provider and the hash object, both given back at the end.
class Hash {
  public:
    Hash() {
        ok_ = BCRYPT_SUCCESS(
                  BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
              BCRYPT_SUCCESS(BCryptCreateHash(algorithm_, &hash_, nullptr, 0, nullptr, 0, 0));
    }
    ~Hash() {
        if (hash_) BCryptDestroyHash(hash_);
        if (algorithm_) BCryptCloseAlgorithmProvider(algorithm_, 0);
    }
    Hash(const Hash&) = delete;
    Hash& operator=(const Hash&) = delete;

    bool ok() const { return ok_; }

    void add(const std::uint8_t* data, std::size_t size) {
        // BCryptHashData takes a ULONG length: a buffer over 4 GiB goes in steps.
        while (ok_ && size > 0) {
            const ULONG step = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
            ok_ = BCRYPT_SUCCESS(BCryptHashData(hash_, const_cast<PUCHAR>(data), step, 0));
            data += step;
            size -= step;
        }
    }

    std::optional<std::string> finish() {
        std::array<std::uint8_t, kDigestBytes> digest{};
        if (!ok_ || !BCRYPT_SUCCESS(BCryptFinishHash(hash_, digest.data(),
                                                     static_cast<ULONG>(digest.size()), 0)))
            return std::nullopt;
        return lower_hex(digest);
    }

  private:
    BCRYPT_ALG_HANDLE algorithm_ = nullptr;
    BCRYPT_HASH_HANDLE hash_ = nullptr;
    bool ok_ = false;
};

}  // namespace

std::string sha256_hex(std::span<const std::uint8_t> data) {
    Hash hash;
    hash.add(data.data(), data.size());
    // The SHA-256 provider is part of every Windows since Vista: without it nothing is sound.
    const std::optional<std::string> digest = hash.finish();
    if (!digest) std::abort();
    return *digest;
}

std::optional<std::string> sha256_file_hex(const std::string& path, std::string* error) {
    const win32::Handle file(CreateFileW(win32::widen(path).c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                                         nullptr));
    if (!file) {
        if (error) *error = "cannot open " + path + ": " + win32::error_text(GetLastError());
        return std::nullopt;
    }
    Hash hash;
    std::vector<std::uint8_t> buffer(1 << 20);
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
            if (error) *error = "cannot read " + path + ": " + win32::error_text(GetLastError());
            return std::nullopt;
        }
        if (n == 0) break;
        hash.add(buffer.data(), n);
    }
    std::optional<std::string> digest = hash.finish();
    if (!digest && error) *error = "cannot hash " + path + ": the system's SHA-256 failed";
    return digest;
}

}  // namespace platform
