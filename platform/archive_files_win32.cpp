// The archive side on Windows: the archive read at positions through its handle, entries
// written to a temporary file beside the target and moved onto it. No reparse point (a link or
// a junction) below the base folder is followed.
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <random>
#include <vector>

#include "platform/archive_files.h"
#include "platform/archive_target.h"
#include "platform/win32_text.h"

namespace platform {

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

void Fd::reset() {
    if (fd_ >= 0) ::_close(fd_);
    fd_ = -1;
}

namespace {

HANDLE os_handle(const Fd& fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd.get()));
}

// A file handle as a C runtime descriptor, which Fd owns (closing it closes the handle).
Fd adopt(HANDLE h) {
    if (h == INVALID_HANDLE_VALUE) return {};
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), 0);
    if (fd < 0) CloseHandle(h);
    return Fd(fd);
}

// The target's folder, made on the way; empty when refused. Below the base folder of a
// relative target no reparse point is followed, so the walk cannot leave it.
std::wstring make_folders(const std::string& base_folder, const ParsedTarget& target) {
    std::wstring folder;
    if (target.absolute) {
        folder = win32::widen(target.drive) + L"\\";
    } else {
        if (base_folder.empty()) return {};
        folder = win32::widen(base_folder);
        CreateDirectoryW(folder.c_str(), nullptr);
        if (folder.back() != L'\\' && folder.back() != L'/') folder.push_back(L'\\');
    }
    for (const auto& name : target.folders) {
        folder += win32::widen(name);
        CreateDirectoryW(folder.c_str(), nullptr);  // it may exist; the checks below decide
        const DWORD a = GetFileAttributesW(folder.c_str());
        if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) return {};
        if (!target.absolute && (a & FILE_ATTRIBUTE_REPARSE_POINT)) return {};
        folder.push_back(L'\\');
    }
    return folder;
}

}  // namespace

bool ArchiveFile::open(const std::string& path) {
    Fd fd = adopt(CreateFileW(win32::widen(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!fd.valid() || GetFileType(os_handle(fd)) != FILE_TYPE_DISK) return false;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(os_handle(fd), &size)) return false;
    fd_ = std::move(fd);
    size_ = static_cast<std::uint64_t>(size.QuadPart);
    return true;
}

bool ArchiveFile::read_at(std::uint64_t pos, std::span<std::uint8_t> out) const {
    std::size_t done = 0;
    while (done < out.size()) {
        OVERLAPPED at{};
        const std::uint64_t where = pos + done;
        at.Offset = static_cast<DWORD>(where);
        at.OffsetHigh = static_cast<DWORD>(where >> 32);
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(out.size() - done, 1u << 30));
        DWORD n = 0;
        if (!ReadFile(os_handle(fd_), out.data() + done, chunk, &n, &at) || n == 0) return false;
        done += n;
    }
    return true;
}

std::string current_folder() {
    const DWORD n = GetCurrentDirectoryW(0, nullptr);
    if (n == 0) return {};
    std::wstring buffer(n, L'\0');
    const DWORD got = GetCurrentDirectoryW(n, buffer.data());
    if (got == 0 || got >= n) return {};
    buffer.resize(got);
    std::string folder = win32::narrow(buffer);
    if (folder.back() != '\\') folder.push_back('\\');
    return folder;
}

bool make_target_folder(const std::string& base_folder, const std::string& target) {
    ParsedTarget parsed;
    if (!parse_target(target, true, parsed)) return false;
    return !make_folders(base_folder, parsed).empty();
}

TargetFile::~TargetFile() {
    discard();
}

// Windows keeps the folder in the names: temp_name_ and name_ are whole paths.
void TargetFile::discard() {
    file_.reset();
    if (!temp_name_.empty()) DeleteFileW(win32::widen(temp_name_).c_str());
    temp_name_.clear();
}

bool TargetFile::create(const std::string& base_folder, const std::string& target) {
    discard();
    ParsedTarget parsed;
    if (!parse_target(target, false, parsed)) return false;
    const std::wstring folder = make_folders(base_folder, parsed);
    if (folder.empty()) return false;
    const std::wstring name = folder + win32::widen(parsed.file);
    const DWORD a = GetFileAttributesW(name.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) return false;
    name_ = win32::narrow(name);
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char temp[64];
        std::snprintf(temp, sizeof temp, ".tarvex-%08x%08x.part", random(), random());
        const std::wstring temp_path = folder + win32::widen(temp);
        file_ = adopt(CreateFileW(temp_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file_.valid()) {
            temp_name_ = win32::narrow(temp_path);
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) break;
    }
    return false;
}

bool TargetFile::write(std::span<const std::uint8_t> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
        DWORD n = 0;
        if (!WriteFile(os_handle(file_), data.data() + done, chunk, &n, nullptr) || n == 0)
            return false;
        done += n;
    }
    return true;
}

CommitResult TargetFile::commit(bool read_only, std::int64_t atime, std::int64_t mtime) {
    // The archive's times are file times already. A refusal is not a failure: the data matter
    // more than the times.
    auto file_time = [](std::int64_t t) {
        FILETIME ft{};
        ft.dwLowDateTime = static_cast<DWORD>(t);
        ft.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(t) >> 32);
        return ft;
    };
    const FILETIME a = file_time(atime), m = file_time(mtime);
    SetFileTime(os_handle(file_), nullptr, atime ? &a : nullptr, mtime ? &m : nullptr);
    if (::_close(file_.release()) != 0) {
        discard();
        return CommitResult::kWriteFailed;
    }
    const std::wstring temp = win32::widen(temp_name_);
    if (read_only) SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_READONLY);
    if (!MoveFileExW(temp.c_str(), win32::widen(name_).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_NORMAL);
        discard();
        return CommitResult::kRenameFailed;
    }
    temp_name_.clear();
    return CommitResult::kOk;
}

}  // namespace platform
