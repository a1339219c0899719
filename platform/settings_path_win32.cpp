// The settings file in the user's roaming application data (the known folder
// FOLDERID_RoamingAppData, %APPDATA%), in VORN\ as on Linux.
#include <windows.h>
// After windows.h, which the shell's header needs.
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/settings.h"

namespace platform {

std::filesystem::path Settings::default_path() {
    std::filesystem::path base;
    wchar_t* folder = nullptr;
    if (SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_CREATE, nullptr, &folder) == S_OK)
        base = folder;
    CoTaskMemFree(folder);
    if (base.empty()) {
        // No profile (a service account): the temporary folder is all there is.
        wchar_t temp[MAX_PATH + 2];
        const DWORD n = GetTempPathW(MAX_PATH + 2, temp);
        base = n ? std::filesystem::path(std::wstring(temp, n)) : std::filesystem::path(L"C:\\");
    }
    return base / "VORN" / "tarvex.ini";
}

}  // namespace platform
