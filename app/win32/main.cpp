// tarvex_upgrader.exe: the desktop program on Windows.
//   tarvex_upgrader [PACKAGE] [--registry FILE] [--log FILE] [--demo] [--expect-sha256 HEX]
//                   [--record FILE]
#include "app/win32/windows_api.h"
// After windows.h.
#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "app/desktop_options.h"
#include "app/win32/console_text.h"
#include "app/win32/program.h"
#include "platform/program_text.h"
#include "platform/win32_text.h"

namespace {

std::vector<std::string> arguments() {
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> out;
    // Starts at 1 to leave out the program's own name. When the split fails, args is null and the
    // list stays empty.
    for (int i = 1; args && i < count; ++i) out.push_back(platform::win32::narrow(args[i]));
    // The array and its strings are one block, so a single LocalFree releases them all.
    if (args) LocalFree(args);
    return out;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show_command) {
    using tarvex::DesktopCommand;
    // Parsed before COM or a window exists, so version, help and a wrong command line end here
    // with nothing to undo.
    const DesktopCommand command = tarvex::parse_desktop_command(arguments());
    switch (command.action) {
        case DesktopCommand::Action::version:
            tarvex::win32::tell(
                "tarvex_upgrader " + std::string(platform::product_version()) + "\n", false);
            return 0;
        case DesktopCommand::Action::help:
            tarvex::win32::tell(tarvex::kDesktopUsage, false);
            return 0;
        case DesktopCommand::Action::wrong:
            tarvex::win32::tell(command.message, true);
            return command.status;
        case DesktopCommand::Action::run:
            break;
    }
    // WIC and the shell's dialogs are COM objects of this thread.
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {
        tarvex::win32::tell("tarvex_upgrader: COM could not be started\n", true);
        return 1;
    }
    // The progress bar's window class has to be registered before the main window creates its
    // controls.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    // Stays 1 when start fails; otherwise run decides it.
    int status = 1;
    {
        // The inner block ends the program's life before CoUninitialize, so whatever its
        // destructor releases still finds COM running on this thread.
        tarvex::win32::DesktopProgram program(instance, command.options);
        std::wstring error;
        if (program.start(show_command, &error))
            status = program.run();
        else
            tarvex::win32::tell("tarvex_upgrader: " + platform::win32::narrow(error) + "\n", true);
    }
    CoUninitialize();
    return status;
}
