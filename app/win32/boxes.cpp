/*
 * Shows the window's modal boxes: plain messages, the completion question, About, the package
 * chooser and Port Setup. A box built from a dialog resource pairs a public function with a dialog
 * procedure. Where there is data to show, the function puts the addresses of its arguments in a
 * struct on its stack and hands that over as the dialog's parameter. The call returns after the
 * box has closed, so those addresses stay valid for as long as the dialog needs them.
 */
#include "app/win32/boxes.h"

#include <commdlg.h>

#include "app/win32/resource_ids.h"

namespace tarvex::win32 {

namespace {

struct AboutTexts {
    const std::wstring* version;
    const std::wstring* notice;
    const std::wstring* title;
};

INT_PTR CALLBACK about_proc(HWND dialog, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_INITDIALOG) {
        // The parameter given to DialogBoxParamW comes with this message alone, so the texts go
        // into the controls now.
        const auto* t = reinterpret_cast<const AboutTexts*>(l);
        SetWindowTextW(dialog, t->title->c_str());
        SetDlgItemTextW(dialog, IDC_ABOUT_VERSION, t->version->c_str());
        SetDlgItemTextW(dialog, IDC_ABOUT_NOTICE, t->notice->c_str());
        return TRUE;
    }
    // Escape and the title bar's close button arrive as IDCANCEL too, so they also end the box.
    if (msg == WM_COMMAND && (LOWORD(w) == IDOK || LOWORD(w) == IDCANCEL)) {
        EndDialog(dialog, LOWORD(w));
        return TRUE;
    }
    return FALSE;
}

INT_PTR CALLBACK completion_proc(HWND dialog, UINT msg, WPARAM w, LPARAM) {
    if (msg == WM_INITDIALOG) {
        // Above the log window, which is top-most too.
        SetWindowPos(dialog, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        return TRUE;  // the focus on "&Upgrade", the default button
    }
    if (msg == WM_COMMAND && (LOWORD(w) == IDOK || LOWORD(w) == IDCANCEL)) {
        EndDialog(dialog, LOWORD(w));
        return TRUE;
    }
    return FALSE;
}

// The ports and the current one go in by address, borrowed from the arguments of
// port_setup_dialog; chosen comes back out.
struct PortChoice {
    const std::vector<std::wstring>* ports;
    const std::wstring* current;
    std::wstring chosen;
};

INT_PTR CALLBACK port_setup_proc(HWND dialog, UINT msg, WPARAM w, LPARAM l) {
    // Null until WM_INITDIALOG has stored the address, since Windows sends some messages before
    // that one.
    auto* choice = reinterpret_cast<PortChoice*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (msg == WM_INITDIALOG) {
        SetWindowLongPtrW(dialog, DWLP_USER, l);
        choice = reinterpret_cast<PortChoice*>(l);
        HWND list = GetDlgItem(dialog, IDC_PORT_LIST);
        LRESULT selected = 0;
        for (const std::wstring& port : *choice->ports) {
            const LRESULT at =
                SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(port.c_str()));
            // When the current port is not in the list, selected stays 0 and the first port is
            // shown.
            if (port == *choice->current) selected = at;
        }
        SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
        HWND baud = GetDlgItem(dialog, IDC_BAUD_LIST);
        for (const wchar_t* rate : {L"115200", L"460800"})
            SendMessageW(baud, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(rate));
        SendMessageW(baud, CB_SETCURSEL, 0, 0);
        return TRUE;
    }
    if (msg == WM_COMMAND && (LOWORD(w) == IDOK || LOWORD(w) == IDCANCEL)) {
        if (LOWORD(w) == IDOK && choice) {
            wchar_t text[260] = L"";
            // With no port to choose the text stays empty, so OK then gives an empty name and not
            // nullopt.
            GetDlgItemTextW(dialog, IDC_PORT_LIST, text, 260);
            choice->chosen = text;
        }
        EndDialog(dialog, LOWORD(w));
        return TRUE;
    }
    return FALSE;
}

}  // namespace

int message_box(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) {
    return MessageBoxW(owner, text.c_str(), caption.c_str(), type | MB_TOPMOST);
}

bool completion_dialog(HINSTANCE instance, HWND owner) {
    // Cancel and a dialog that could not be created both give another value, so both count as no.
    return DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_COMPLETION), owner, &completion_proc,
                           0) == IDOK;
}

void about_box(HINSTANCE instance, HWND owner, const std::wstring& version_line,
               const std::wstring& notice, const std::wstring& title) {
    AboutTexts texts{&version_line, &notice, &title};
    DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_ABOUT), owner, &about_proc,
                    reinterpret_cast<LPARAM>(&texts));
}

std::optional<std::wstring> choose_package(HWND owner, const std::wstring& initial_folder) {
    // Both kinds at once first: a technician should not have to know which one he was sent.
    static const wchar_t kFilters[] =
        L"Tarvex upgrade packages (*.stf, *.bin)\0*.stf;*.bin\0"
        L"Quorvel Tarvex Software Binary (*.stf)\0*.stf\0"
        L"Quorvel Tarvex Software Binary (*.bin)\0*.bin\0";
    // The chooser writes the path into this buffer. It starts as zeros because a first character
    // other than zero would be read as a file name to propose.
    std::wstring file(32768, L'\0');
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    // Pairs of label and pattern, each ended by a zero; the literal's own final zero adds the
    // second one that ends the list.
    ofn.lpstrFilter = kFilters;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrInitialDir = initial_folder.empty() ? nullptr : initial_folder.c_str();
    ofn.lpstrDefExt = L"bin";
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_EXPLORER | OFN_HIDEREADONLY;
    // Zero stands for a cancel as well as for an error, and both come back as nullopt.
    if (!GetOpenFileNameW(&ofn)) return std::nullopt;
    // Cuts the 32768 characters down to the path: C:\a.bin leaves 8.
    file.resize(wcslen(file.c_str()));
    return file;
}

std::optional<std::wstring> port_setup_dialog(HINSTANCE instance, HWND owner,
                                              const std::vector<std::wstring>& ports,
                                              const std::wstring& current) {
    PortChoice choice{&ports, &current, {}};
    if (DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_PORT_SETUP), owner, &port_setup_proc,
                        reinterpret_cast<LPARAM>(&choice)) != IDOK)
        return std::nullopt;
    return choice.chosen;
}

}  // namespace tarvex::win32
