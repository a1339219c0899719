#pragma once
// This process's own folder inside the shared work root. Two windows, a bench of terminals and
// `tarvex inspect` all extract modem-port images under the same root: each gets a folder of its
// own ("run-XXXXXX"), kept for as long as the process lives by a lock on "run-XXXXXX.lock" beside
// it. Whoever claims a folder first clears the folders whose owner has gone (their lock is free)
// and whatever else lies in the root, never a folder whose owner still runs. Claiming and
// clearing happen under the root's own lock (".lock" inside it), so they never overlap.
#include <optional>
#include <string>

#include "platform/file_lock.h"

namespace tarvex {

class WorkFolder {
  public:
    // The folder of ours inside `root` ("<root>/run-XXXXXX/"), claimed on the first call (the
    // root is created when missing). Nothing, with a message, when it cannot be made.
    [[nodiscard]] std::optional<std::string> own_folder(const std::string& root,
                                                        std::string* error);

  private:
    void clear_abandoned(const std::string& root);

    std::string root_;
    std::string folder_;
    std::optional<platform::FileLock> lock_;
};

}  // namespace tarvex
