#pragma once
// The operating-system side of an archive reader: the archive file it reads, and the folders and
// files it writes entries to. Names come from the archive, so a relative target never leaves its
// base folder: ".." is refused and no link below the base is followed.
#include <cstdint>
#include <span>
#include <string>

namespace platform {

// A file descriptor that closes itself.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset();

  private:
    int fd_ = -1;
};

// The archive, read at given positions. Only regular files open: a FIFO or a device named as a
// package must not block or stream.
class ArchiveFile {
  public:
    [[nodiscard]] bool open(const std::string& path);
    std::uint64_t size() const { return size_; }
    // True when all of `out` could be read from `pos`.
    [[nodiscard]] bool read_at(std::uint64_t pos, std::span<std::uint8_t> out) const;

  private:
    Fd fd_;
    std::uint64_t size_ = 0;
};

// The current folder with a '/' at its end ("" when it cannot be known).
std::string current_folder();

// Makes the folder named by `target` (relative ones under `base_folder`) and the folders on the
// way. True when it exists afterwards.
[[nodiscard]] bool make_target_folder(const std::string& base_folder, const std::string& target);

enum class CommitResult { kOk, kWriteFailed, kRenameFailed };

// An entry being written: its data go to a temporary file beside the target, which replaces the
// target only in commit(). Dropped without commit, the temporary file is removed.
class TargetFile {
  public:
    TargetFile() = default;
    TargetFile(TargetFile&&) = default;
    TargetFile& operator=(TargetFile&&) = default;
    ~TargetFile();

    // Resolves `target` (relative ones under `base_folder`), makes its folders and the
    // temporary file. False when the path is refused or cannot be made.
    [[nodiscard]] bool create(const std::string& base_folder, const std::string& target);
    [[nodiscard]] bool write(std::span<const std::uint8_t> data);
    // Applies the attributes and times (file times; 0 leaves that time alone), closes the file
    // and renames it onto the target.
    [[nodiscard]] CommitResult commit(bool read_only, std::int64_t atime, std::int64_t mtime);

  private:
    void discard();

    Fd folder_;
    Fd file_;
    std::string temp_name_;
    std::string name_;
};

}  // namespace platform
