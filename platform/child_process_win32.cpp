// Child processes through CreateProcessW; the handle is kept until the exit status is taken.
#include <windows.h>

#include "platform/child_process.h"
#include "platform/win32_text.h"

namespace platform {

namespace {

// One argument as the C runtime's command-line parser reads it back.
std::wstring quoted(const std::wstring& arg) {
    // An empty argument must be quoted or it would vanish from the command line; backslashes alone
    // need no quotes.
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // The parser takes backslashes literally unless a quote follows them, so only a run before
        // a quote is doubled, with one more to escape the quote itself: one backslash and a quote
        // become three backslashes and a quote.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    // The closing quote comes next, so a trailing run is doubled too; otherwise its last backslash
    // would escape that quote.
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

HANDLE open_for_child(const std::string& path, bool write) {
    // TRUE makes the handle inheritable, without which the child could not use it.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(win32::widen(path).c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

ChildProcess::~ChildProcess() {
    if (!handle_) return;
    terminate();
    // Either way the handle gets closed: by wait_exit when the child ends in time, otherwise by
    // kill_now.
    if (!wait_exit(std::chrono::seconds(5))) kill_now();
}

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                         const ChildOptions& options, std::string* error) {
    std::wstring command = quoted(win32::widen(program));
    for (const std::string& a : args) command += L" " + quoted(win32::widen(a));
    std::wstring environment;
    if (options.environment) {
        // Each text keeps its own terminator and one more ends the block: A=1 and B=2 become A=1,
        // NUL, B=2, NUL, NUL.
        for (const std::string& e : *options.environment) environment += win32::widen(e) + L'\0';
        environment += L'\0';
    }
    // Declared out here so that they outlive the CreateProcessW call, which uses the raw handles
    // taken from them.
    win32::Handle in, out, err;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    // With this flag the child takes all three streams from si, so the parent's handles are filled
    // in first and replaced only where a path is given.
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    if (!options.stdin_path.empty())
        si.hStdInput = (in = win32::Handle(open_for_child(options.stdin_path, false))).get();
    if (!options.stdout_path.empty())
        si.hStdOutput = (out = win32::Handle(open_for_child(options.stdout_path, true))).get();
    if (!options.stderr_path.empty()) {
        // Opening the same file again would truncate it and give a second file position, and the
        // two streams would overwrite each other.
        if (options.stderr_path == options.stdout_path)
            si.hStdError = si.hStdOutput;
        else
            si.hStdError = (err = win32::Handle(open_for_child(options.stderr_path, true))).get();
    }
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, so it gets the string's own mutable buffer.
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                        options.environment ? CREATE_UNICODE_ENVIRONMENT : 0,
                        options.environment ? environment.data() : nullptr, nullptr, &si, &pi)) {
        if (error) *error = "cannot start " + program + ": " + win32::error_text(GetLastError());
        return false;
    }
    CloseHandle(pi.hThread);
    handle_ = pi.hProcess;
    pid_ = static_cast<pid_t>(pi.dwProcessId);
    return true;
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds limit) {
    if (!handle_) return std::nullopt;
    // A time-out leaves the handle in place, so the caller can wait again.
    if (WaitForSingleObject(handle_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(handle_, &code);
    // The status can be taken once: later calls find no handle and return nullopt.
    CloseHandle(handle_);
    handle_ = nullptr;
    pid_ = -1;
    return static_cast<int>(code);
}

void ChildProcess::terminate() {
    // Windows has no polite end for a console program that is not ours to signal: the child
    // ends at once, with the status a Ctrl-C ending gives.
    if (handle_) TerminateProcess(handle_, 130);
}

void ChildProcess::kill_now() {
    if (!handle_) return;
    TerminateProcess(handle_, 137);
    // TerminateProcess returns before the process has gone, so this wait makes sure it has ended
    // on return.
    WaitForSingleObject(handle_, INFINITE);
    CloseHandle(handle_);
    handle_ = nullptr;
    pid_ = -1;
}

}  // namespace platform
