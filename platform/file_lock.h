#pragma once
// An exclusive lock held on a file for as long as the object lives: what lets several processes
// (two windows, a bench of terminals, `tarvex inspect` beside a run) share the settings file, the
// work folder and a record file without one undoing another's work. The lock goes with the
// process, so one that crashed never leaves it held.
#include <optional>
#include <string>

namespace platform {

class FileLock {
  public:
    // Opens (creating it, mode 0600, never through a link) and locks `path`, waiting for another
    // holder to let go. Nothing with a message when the file cannot be opened or locked.
    [[nodiscard]] static std::optional<FileLock> acquire(const std::string& path,
                                                         std::string* error);
    // The same without waiting: nothing when another holder has it (and *held is set then), or on
    // a failure. With `create` false a missing file is a failure, not a new lock.
    [[nodiscard]] static std::optional<FileLock> try_acquire(const std::string& path, bool create,
                                                             bool* held);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    // The locked file's descriptor: a record file is written through it.
    int handle() const { return fd_; }

  private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace platform
