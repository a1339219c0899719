// tarvex demo on Windows: the simulated handset is a Linux program behind a pseudo-terminal, so
// the demo says where to find one rather than failing somewhere inside.
#include <cstdio>

#include "app/cli/commands.h"

namespace tarvex::cli {

int run_demo(DemoOptions) {
    std::fprintf(stderr,
                 "tarvex demo: the simulated handset runs on Linux (tarvex-sim); from Windows, "
                 "reach one through a COM port wired to it (README-windows.txt) and run "
                 "'tarvex upgrade PACKAGE'\n");
    return 1;
}

}  // namespace tarvex::cli
