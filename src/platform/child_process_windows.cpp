// Windows: CreateProcessW with the arguments joined by the usual quoting rules
// and standard output and error on one pipe.
#include <windows.h>

#include "platform/child_process.h"
#include "platform/run_at_login_args.h"

namespace sonarik {

namespace {
// Runs a command to completion and returns its combined output with its exit code. The argument
// list becomes one quoted command line, converted from UTF-8 to UTF-16 for the system call. The
// parent then drains the pipe before it waits for the process, since a child blocked on a full
// pipe would never exit.
std::wstring widen(const std::string& s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}
}  // namespace

Result<ChildResult> RunChild(const std::vector<std::string>& args) {
    if (args.empty()) return Fail("no command");
    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return Fail("pipe: error {}", GetLastError());
    // The security attributes make both pipe ends inheritable; the child needs only the write end,
    // so the read end is withdrawn here.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    si.hStdInput = nullptr;
    PROCESS_INFORMATION pi{};
    // Kept in a mutable string because CreateProcessW may modify the command-line buffer it is
    // given.
    std::wstring cmd = widen(WindowsCommandLine(args));
    BOOL ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
    // While the parent held this write end open, the read loop would never see the pipe break
    // after the child exits.
    CloseHandle(writeEnd);
    if (!ok) {
        CloseHandle(readEnd);
        return Fail("exec: \"{}\": error {}", args[0], GetLastError());
    }
    ChildResult r;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n > 0) r.output.append(buf, n);
    CloseHandle(readEnd);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    r.exitStatus = static_cast<int>(code);
    return r;
}

}  // namespace sonarik
