#pragma once
// The battery warning, the window's first question, on a terminal: asked once before the first
// run. --yes answers it; on a terminal it is asked (Enter is OK, as the box's default button);
// with no terminal to ask on and no --yes it is shown and the run goes on, as scripts that never
// met it expect. With --json the answer is a question event.
#include <cstdio>

#include "app/cli/json_events.h"
#include "app/cli/terminal_dialog.h"

namespace tarvex::cli {

// False when the user cancelled: the program ends without a run. `out` is where a person reads
// (standard error with --json), `json` the events or null.
[[nodiscard]] bool battery_confirmed(const UpgradeOptions& options, std::FILE* out, std::FILE* err,
                                     JsonEvents* json);

}  // namespace tarvex::cli
