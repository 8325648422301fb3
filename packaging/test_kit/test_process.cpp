#include "test_process.h"

#include "common/unique_handles.h"

std::wstring Widen(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], n);
    return wide;
}

std::string Narrow(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &narrow[0], n, nullptr, nullptr);
    return narrow;
}

std::wstring QuoteArgument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

namespace {
// The test's variables set in the runner's own environment for one start,
// the earlier values put back after it (the runner starts one program at a time).
class EnvironmentScope {
public:
    explicit EnvironmentScope(const std::vector<std::string>& entries) {
        for (const std::string& entry : entries) {
            const size_t equals = entry.find('=');
            if (equals == std::string::npos) continue;
            Saved s;
            s.name = Widen(entry.substr(0, equals));
            wchar_t value[32768];
            const DWORD n = GetEnvironmentVariableW(s.name.c_str(), value, 32768);
            s.had = n > 0 && n < 32768;
            if (s.had) s.value.assign(value, n);
            saved_.push_back(s);
            SetEnvironmentVariableW(s.name.c_str(), Widen(entry.substr(equals + 1)).c_str());
        }
    }
    ~EnvironmentScope() {
        for (const Saved& s : saved_) SetEnvironmentVariableW(s.name.c_str(), s.had ? s.value.c_str() : nullptr);
    }
    EnvironmentScope(const EnvironmentScope&) = delete;
    EnvironmentScope& operator=(const EnvironmentScope&) = delete;

private:
    struct Saved {
        std::wstring name;
        std::wstring value;
        bool had = false;
    };
    std::vector<Saved> saved_;
};

UniqueFile InheritableFile(const std::wstring& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    return UniqueFile(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
}

// A job that ends every process in it when closed; empty where the runner
// itself runs in a job that allows none inside (Windows before 8).
UniqueHandle KillingJob() {
    UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
    if (!job) return job;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits));
    return job;
}

bool JobHasProcesses(HANDLE job) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info = {};
    return QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof(info), nullptr) &&
           info.ActiveProcesses > 0;
}
}  // namespace

ProgramResult RunProgram(const ProgramRun& run) {
    ProgramResult result;
    UniqueFile output = InheritableFile(run.outputFile, GENERIC_WRITE, CREATE_ALWAYS);
    UniqueFile input = InheritableFile(L"NUL", GENERIC_READ, OPEN_EXISTING);
    if (!output || !input) {
        result.startError = GetLastError();
        return result;
    }
    std::wstring commandLine = QuoteArgument(run.program);
    for (const std::string& arg : run.args) commandLine += L" " + QuoteArgument(Widen(arg));

    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.get();
    startup.hStdOutput = output.get();
    startup.hStdError = output.get();
    PROCESS_INFORMATION process = {};
    const DWORD started = GetTickCount();
    {
        const EnvironmentScope environment(run.env);
        if (!CreateProcessW(run.program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                            run.folder.c_str(), &startup, &process)) {
            result.startError = GetLastError();
            return result;
        }
    }
    UniqueHandle processHandle(process.hProcess);
    UniqueHandle thread(process.hThread);
    UniqueHandle job = KillingJob();
    const bool inJob = job && AssignProcessToJobObject(job.get(), processHandle.get());
    ResumeThread(thread.get());
    result.started = true;

    if (WaitForSingleObject(processHandle.get(), run.timeoutMs) == WAIT_TIMEOUT) {
        result.timedOut = true;
        if (inJob) {
            TerminateJobObject(job.get(), 1);
        } else {
            TerminateProcess(processHandle.get(), 1);
        }
        WaitForSingleObject(processHandle.get(), 10000);
    }
    GetExitCodeProcess(processHandle.get(), &result.exitCode);
    if (inJob && JobHasProcesses(job.get())) {
        result.leftProcesses = true;
        TerminateJobObject(job.get(), 1);
    }
    result.seconds = static_cast<double>(GetTickCount() - started) / 1000.0;
    return result;
}
