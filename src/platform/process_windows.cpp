// Windows: GetModuleFileNameW, MessageBoxW from user32.dll (loaded on first
// use), a thread's background mode, and console control events for interrupt
// and terminate.
#include <windows.h>

#include <condition_variable>
#include <mutex>

#include "platform/process.h"

namespace sonarik {

namespace {

std::wstring widen(const std::string& s) {
    if (s.empty()) return L"";
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

std::string narrow(const std::wstring& s) {
    if (s.empty()) return "";
    int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::mutex stopMu;
std::condition_variable stopCv;
bool stopRequested = false;

BOOL WINAPI onConsoleEvent(DWORD) {
    {
        std::lock_guard lock(stopMu);
        stopRequested = true;
    }
    stopCv.notify_all();
    return TRUE;
}

}  // namespace

std::string ExecutablePath() {
    std::wstring buf(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return "";
    buf.resize(n);
    return narrow(buf);
}

void Notify(const std::string& title, const std::string& text) {
    using MessageBoxWFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
    static HMODULE user32 = LoadLibraryW(L"user32.dll");
    if (!user32) return;
    auto box = reinterpret_cast<MessageBoxWFn>(reinterpret_cast<void*>(GetProcAddress(user32, "MessageBoxW")));
    if (!box) return;
    std::wstring t = widen(title), x = widen(text);
    // A text holding NUL cannot be passed as a C string.
    LPCWSTR tp = t.find(L'\0') == std::wstring::npos ? t.c_str() : nullptr;
    LPCWSTR xp = x.find(L'\0') == std::wstring::npos ? x.c_str() : nullptr;
    box(nullptr, xp, tp, MB_OK | MB_ICONINFORMATION);
}

void AllowOpenFiles(size_t) {}

void LowerThreadPriority() {
    // Background mode lowers the thread's disk and memory priority too.
    SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN);
}

void CatchStopRequests() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

void WaitForStopRequest() {
    std::unique_lock lock(stopMu);
    stopCv.wait(lock, [] { return stopRequested; });
}

}  // namespace sonarik
