#include "host_fixture.h"

namespace testing_support {

Background::Background(const std::wstring& command_line, const std::wstring& output) : output_(output) {
    // TRUE makes the handle inheritable; without it the child could not write to the file.
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE out = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out;
    si.hStdError = out;
    si.hStdInput = nullptr;
    // CreateProcessW may modify its command line, so it gets a writable copy.
    std::wstring cmd = command_line;
    if (CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &process_)) {
        CloseHandle(process_.hThread);
    } else {
        process_.hProcess = nullptr;
    }
    // The child holds its own inherited handle, so closing this one does not cut off its output.
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
}

Background::~Background() { Stop(); }

bool Background::WaitForExit(DWORD timeout_ms) const {
    return process_.hProcess != nullptr && WaitForSingleObject(process_.hProcess, timeout_ms) == WAIT_OBJECT_0;
}

DWORD Background::ExitCode() const {
    // STILL_ACTIVE also comes back when the process never started or Stop has already closed it.
    DWORD code = STILL_ACTIVE;
    if (process_.hProcess != nullptr) GetExitCodeProcess(process_.hProcess, &code);
    return code;
}

// Clearing the handle makes a second call, such as the destructor's, do nothing.
void Background::Stop() {
    if (process_.hProcess == nullptr) return;
    TerminateProcess(process_.hProcess, 0);
    WaitForSingleObject(process_.hProcess, 10000);
    CloseHandle(process_.hProcess);
    process_.hProcess = nullptr;
}

std::string Background::Output() const {
    std::string text;
    ReadBytes(output_, &text);
    return text;
}

Monitor::Monitor() {
    static LONG counter = 0;
    // Process id plus counter keeps event names distinct between test programs and between
    // monitors within one.
    const std::wstring id = std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(InterlockedIncrement(&counter));
    const std::wstring stop_name = L"speedup-monitor-stop-" + id;
    const std::wstring ready_name = L"speedup-monitor-ready-" + id;
    stop_ = CreateEventW(nullptr, TRUE, FALSE, stop_name.c_str());
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str());
    process_ = new Background(L"\"" + BinPath(L"PelionSvc.exe") + L"\" --log \"" + dir_.file(L"monitor.log") +
                                  L"\" --ready-event " + ready_name + L" --stop-event " + stop_name,
                              dir_.file(L"out.txt"));
    ready_ok_ = WaitForSingleObject(ready, 20000) == WAIT_OBJECT_0;
    CloseHandle(ready);
}

// Asks first and waits up to ten seconds; deleting the Background then terminates a service that
// is still running.
Monitor::~Monitor() {
    SetEvent(stop_);
    process_->WaitForExit(10000);
    delete process_;
    CloseHandle(stop_);
}

std::string Monitor::Log() const {
    std::string text;
    ReadBytes(dir_.file(L"monitor.log"), &text);
    return text;
}

std::map<std::string, std::string> ReadReport(const std::wstring& path) {
    std::map<std::string, std::string> report;
    std::string text;
    ReadBytes(path, &text);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        const size_t eq = line.find('=');
        // Splits at the first '=', so "a=b=c" gives "a" the value "b=c"; a repeated key keeps its
        // last value.
        if (eq != std::string::npos) report[line.substr(0, eq)] = line.substr(eq + 1);
        start = end + 1;
    }
    return report;
}

std::vector<std::string> LogLines(const std::wstring& path) {
    std::string text;
    ReadBytes(path, &text);
    return LogLinesOfText(text);
}

std::vector<std::string> LogLinesOfText(const std::string& text) {
    const size_t kStampLength = 22;  // "[YYYY-MM-DD hh:mm:ss] "
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        const size_t from = start + kStampLength < end ? start + kStampLength : end;
        lines.push_back(text.substr(from, end - from));
        start = end + 2;
    }
    return lines;
}

}  // namespace testing_support
