// Driver of a fuzz target run under Wine: a seeded random loop where no
// libFuzzer runs (the targets test the 32-bit Windows build as it ships).
//   NAME_fuzz.exe --replay PATH...
//       runs every file named, or found directly inside a folder named, once
//   NAME_fuzz.exe --fuzz SECONDS SEED MAX-LENGTH CRASH-FOLDER [KEPT-FOLDER...]
//       builds inputs of at most MAX-LENGTH bytes from the kept ones and the
//       target's tokens by random mutation, for SECONDS, from SEED (0: one
//       taken from the clock)
// A path starting with "/" is a Unix path (Wine's drive Z:). The input that
// breaks a property or faults is written to CRASH-FOLDER as crash-<hash> (in
// replay, its name is printed) and the program exits with 1; so is one that
// runs for 10 s.
#include <windows.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include <string>
#include <vector>

#include "fuzz_target.h"

namespace {

using Bytes = std::string;

// What a failure writes out: the input under test, where it goes.
const uint8_t* volatile g_current = nullptr;
size_t g_currentSize = 0;
std::wstring g_crashFolder;  // empty in replay
std::wstring g_currentName;  // the file replayed
volatile LONG g_failing = 0;
size_t g_maxLength = 4096;
volatile LONG g_runs = 0;  // inputs run to their end
DWORD g_startTick = 0;

uint64_t Fnv1a(const uint8_t* p, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

std::wstring WindowsPath(const wchar_t* path) {
    std::wstring p = path;
    if (!p.empty() && p[0] == L'/') p = L"Z:" + p;
    return p;
}

// Writes the input under test and ends the process; called at most once.
void KeepAndExit(const char* why) {
    if (InterlockedExchange(&g_failing, 1) != 0) TerminateProcess(GetCurrentProcess(), 1);
    fprintf(stderr, "== failure: %s, after %ld inputs in %lu ms\n", why, g_runs, GetTickCount() - g_startTick);
    if (!g_crashFolder.empty()) {
        wchar_t name[32];
        _snwprintf(name, 32, L"crash-%016I64x", Fnv1a(g_current, g_currentSize));
        name[31] = L'\0';
        const std::wstring path = g_crashFolder + L"\\" + name;
        HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        const bool ok = f != INVALID_HANDLE_VALUE &&
                        WriteFile(f, g_current, static_cast<DWORD>(g_currentSize), &written, nullptr) &&
                        written == g_currentSize;
        if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
        fprintf(stderr, "== failing input (%u bytes) %s in %ls\n", static_cast<unsigned>(g_currentSize),
                ok ? "kept" : "could NOT be written", path.c_str());
    } else {
        fprintf(stderr, "== failing input: %ls\n", g_currentName.c_str());
    }
    fflush(stderr);
    fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 1);
}

void OnAbort(int) { KeepAndExit("abort"); }

LONG WINAPI OnFault(EXCEPTION_POINTERS* info) {
    char why[64];
    _snprintf(why, sizeof why, "exception 0x%08lx at %p", info->ExceptionRecord->ExceptionCode,
              info->ExceptionRecord->ExceptionAddress);
    why[sizeof why - 1] = '\0';
    KeepAndExit(why);
    return EXCEPTION_EXECUTE_HANDLER;
}

// One input that runs this long is a hang: it is kept like a failure.
constexpr DWORD kHangMs = 10000;

DWORD WINAPI Watch(void*) {
    LONG seen = g_runs;
    DWORD since = GetTickCount();
    for (;;) {
        Sleep(500);
        const LONG now = g_runs;
        if (now != seen || g_current == nullptr) {
            seen = now;
            since = GetTickCount();
        } else if (GetTickCount() - since >= kHangMs) {
            KeepAndExit("an input ran for 10 s");
        }
    }
}

void Run(const Bytes& input) {
    // An exactly-sized heap copy, as libFuzzer gives.
    uint8_t* copy = static_cast<uint8_t*>(malloc(input.size() + 1));
    memcpy(copy, input.data(), input.size());
    g_current = copy;
    g_currentSize = input.size();
    LLVMFuzzerTestOneInput(copy, input.size());
    InterlockedIncrement(&g_runs);
    g_current = nullptr;
    free(copy);
}

bool ReadWhole(const std::wstring& path, Bytes* bytes) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    char chunk[4096];
    DWORD n = 0;
    bool ok = true;
    while ((ok = ReadFile(f, chunk, sizeof chunk, &n, nullptr) != 0) && n > 0) bytes->append(chunk, n);
    CloseHandle(f);
    return ok;
}

bool IsFolder(const std::wstring& path) {
    const DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The files named, or directly inside the folders named (no hidden names), in listing order.
std::vector<std::wstring> FilesOf(const std::vector<std::wstring>& paths) {
    std::vector<std::wstring> files;
    for (const std::wstring& path : paths) {
        if (!IsFolder(path)) {
            files.push_back(path);
            continue;
        }
        WIN32_FIND_DATAW found;
        HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &found);
        if (find == INVALID_HANDLE_VALUE) continue;
        do {
            if (found.cFileName[0] == L'.' || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
            files.push_back(path + L"\\" + found.cFileName);
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    return files;
}

class Random {
public:
    explicit Random(uint64_t seed) : state_(seed != 0 ? seed : 0x9E3779B97F4A7C15ull) {}
    uint32_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return static_cast<uint32_t>(state_ >> 32);
    }
    size_t Below(size_t n) { return n == 0 ? 0 : Next() % n; }

private:
    uint64_t state_;
};

const uint8_t kInteresting[] = {0x00, 0x01, 0x02, 0x07, 0x0A, 0x20, 0x25, 0x2D, 0x2E, 0x2F, 0x3A, 0x3F,
                                0x5C, 0x7F, 0x80, 0xD8, 0xDC, 0xFE, 0xFF};

// One random change of the input.
void Mutate(Bytes* in, Random* rng, const std::vector<Bytes>& tokens, const std::vector<Bytes>& pool) {
    const size_t at = rng->Below(in->size() + 1);
    switch (rng->Below(9)) {
        case 0:
        case 1:
            if (!tokens.empty()) in->insert(at, tokens[rng->Below(tokens.size())]);
            break;
        case 2:
            if (!tokens.empty()) {
                const Bytes& t = tokens[rng->Below(tokens.size())];
                in->replace(at, t.size(), t);
            }
            break;
        case 3:
            if (!in->empty()) (*in)[rng->Below(in->size())] ^= static_cast<char>(1u << rng->Below(8));
            break;
        case 4:
            if (!in->empty()) (*in)[rng->Below(in->size())] = static_cast<char>(kInteresting[rng->Below(sizeof kInteresting)]);
            break;
        case 5: {
            const size_t n = 1 + rng->Below(16);
            for (size_t i = 0; i < n; ++i) in->insert(in->begin() + static_cast<ptrdiff_t>(at), static_cast<char>(rng->Next()));
            break;
        }
        case 6:
            if (at < in->size()) in->erase(at, 1 + rng->Below(in->size() - at));
            break;
        case 7:  // a part of the input again, for long texts
            if (!in->empty()) {
                const size_t from = rng->Below(in->size());
                const Bytes part = in->substr(from, 1 + rng->Below(in->size() - from));
                in->insert(at, part);
            }
            break;
        default:  // a part of another input
            if (!pool.empty()) {
                const Bytes& other = pool[rng->Below(pool.size())];
                if (!other.empty()) {
                    const size_t from = rng->Below(other.size());
                    in->insert(at, other.substr(from, 1 + rng->Below(other.size() - from)));
                }
            }
            break;
    }
    if (in->size() > g_maxLength) in->resize(g_maxLength);
}

int Replay(const std::vector<std::wstring>& paths) {
    unsigned run = 0;
    for (const std::wstring& file : FilesOf(paths)) {
        Bytes bytes;
        if (!ReadWhole(file, &bytes)) {
            fprintf(stderr, "cannot read %ls\n", file.c_str());
            return 1;
        }
        g_currentName = file;
        Run(bytes);
        ++run;
    }
    printf("%u inputs replayed\n", run);
    return 0;
}

int Fuzz(DWORD seconds, uint64_t seed, const std::vector<std::wstring>& keptFolders) {
    if (seed == 0) seed = (static_cast<uint64_t>(GetTickCount()) << 32) ^ GetCurrentProcessId() ^ 0x5EEDull;
    printf("seed %llu, %lu s\n", static_cast<unsigned long long>(seed), seconds);
    fflush(stdout);
    Random rng(seed);
    std::vector<Bytes> kept;
    for (const std::wstring& file : FilesOf(keptFolders)) {
        Bytes bytes;
        if (ReadWhole(file, &bytes)) kept.push_back(bytes);
    }
    std::vector<Bytes> tokens = FuzzTokens();
    // What the mutations start from: the kept inputs, then the latest inputs run.
    std::vector<Bytes> pool = kept;
    const size_t poolCap = kept.size() + 256;
    const DWORD start = GetTickCount();
    uint64_t executions = 0;
    for (;;) {
        if ((executions & 63) == 0 && GetTickCount() - start >= seconds * 1000) break;
        Bytes input;
        if (!pool.empty() && rng.Below(8) != 0) input = pool[rng.Below(pool.size())];
        const size_t changes = 1 + rng.Below(8);
        for (size_t i = 0; i < changes; ++i) Mutate(&input, &rng, tokens, pool);
        Run(input);
        ++executions;
        if (pool.size() < poolCap) pool.push_back(input);
        else pool[kept.size() + rng.Below(poolCap - kept.size())] = input;
    }
    printf("executions: %llu\n", static_cast<unsigned long long>(executions));
    return 0;
}

int Usage() {
    fprintf(stderr, "usage: NAME_fuzz.exe --replay PATH...\n"
                    "       NAME_fuzz.exe --fuzz SECONDS SEED MAX-LENGTH CRASH-FOLDER [KEPT-FOLDER...]\n");
    return 2;
}

}  // namespace

void Require(bool condition, const char* what) {
    if (condition) return;
    fprintf(stderr, "invariant broken: %s\n", what);
    KeepAndExit("a property broken");
}

std::string WideBytes(const wchar_t* text) {
    return std::string(reinterpret_cast<const char*>(text), wcslen(text) * sizeof(wchar_t));
}

std::wstring WideTextOf(const uint8_t* bytes, size_t size) {
    std::wstring text;
    for (size_t i = 0; i + 1 < size; i += 2) {
        const wchar_t c = static_cast<wchar_t>(bytes[i] | bytes[i + 1] << 8);
        if (c == L'\0') break;
        text.push_back(c);
    }
    return text;
}

int wmain(int argc, wchar_t** argv) {
    g_startTick = GetTickCount();
    signal(SIGABRT, OnAbort);
    SetUnhandledExceptionFilter(OnFault);
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    const HANDLE watch = CreateThread(nullptr, 0, Watch, nullptr, 0, nullptr);
    if (watch != nullptr) CloseHandle(watch);
    if (argc >= 2 && wcscmp(argv[1], L"--replay") == 0) {
        std::vector<std::wstring> paths;
        for (int i = 2; i < argc; ++i) paths.push_back(WindowsPath(argv[i]));
        return Replay(paths);
    }
    if (argc >= 6 && wcscmp(argv[1], L"--fuzz") == 0) {
        const DWORD seconds = wcstoul(argv[2], nullptr, 10);
        const uint64_t seed = _wcstoui64(argv[3], nullptr, 10);
        g_maxLength = wcstoul(argv[4], nullptr, 10);
        g_crashFolder = WindowsPath(argv[5]);
        std::vector<std::wstring> kept;
        for (int i = 6; i < argc; ++i) kept.push_back(WindowsPath(argv[i]));
        return Fuzz(seconds, seed, kept);
    }
    return Usage();
}
