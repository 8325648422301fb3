/*
 * Gives test programs scratch folders, file and registry access, child process runs and probes of
 * the volume they work on. TempDir makes its folder under TestRoot, and the probes use a TempDir
 * to try named streams, keeping the answer in a static for the rest of the process. The registry
 * writers pass a small action to WithKey, which opens the key under HKEY_LOCAL_MACHINE, runs the
 * action and closes the key.
 */
#include "test_support.h"

#include <stdio.h>

namespace testing_support {

const wchar_t kProductKey[] = L"SOFTWARE\\Velmora\\AntiVirus";

std::wstring Widen(const std::string& utf8) {
    // The conversion call treats a length of zero as an error, so empty text is answered here.
    if (utf8.empty()) return std::wstring();
    // This first call only measures. The length is passed explicitly, so n counts no terminator
    // and the result has exactly n characters.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
    return out;
}

std::string Narrow(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::wstring ExeDir() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring s(path);
    return s.substr(0, s.find_last_of(L'\\'));
}

std::wstring BinPath(const wchar_t* name) { return ExeDir() + L"\\" + name; }

std::wstring LongPath(const std::wstring& path) {
    // "C:\a\b" becomes "\\?\C:\a\b", while "tmp\x" and "C:\a\..\b" come back unchanged. A path
    // that already has the prefix holds a backslash at index 1, so it is not prefixed twice.
    const bool full = path.size() > 2 && path[1] == L':' && path[2] == L'\\';
    const bool plain = path.find(L'/') == std::wstring::npos && path.find(L"\\.") == std::wstring::npos;
    return full && plain ? L"\\\\?\\" + path : path;
}

bool WriteBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE f = CreateFileW(LongPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    // Empty content skips the write: written stays 0, which equals the size, and the new empty
    // file counts as success.
    const BOOL ok = bytes.empty() || WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(f);
    return ok && written == bytes.size();
}

bool ReadBytes(const std::wstring& path, std::string* bytes) {
    // Sharing for writing lets a file be read while another process still has it open for writing,
    // provided that process shares reading.
    HANDLE f = CreateFileW(LongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    // Cleared only once the file is open, so a failed open leaves the caller's string as it was.
    bytes->clear();
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(f, buffer, sizeof(buffer), &got, nullptr) && got > 0) bytes->append(buffer, got);
    CloseHandle(f);
    return true;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void RemoveTree(const std::wstring& path) {
    const std::wstring at = LongPath(path);
    const DWORD attributes = GetFileAttributesW(at.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    // A link is removed as an entry of its own and not entered; otherwise the contents of the
    // folder it points to would be deleted.
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        // A read-only file cannot be deleted until that attribute is gone. DeleteFileW refuses a
        // link to a folder, which then goes by RemoveDirectoryW.
        SetFileAttributesW(at.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (!DeleteFileW(at.c_str())) RemoveDirectoryW(at.c_str());
        return;
    }
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(LongPath(path + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = data.cFileName;
            // Here continue jumps to the loop's condition, so FindNextFileW still advances.
            // Entering "." would recurse into the same folder again.
            if (name == L"." || name == L"..") continue;
            // The path is passed without the prefix, because each level adds its own through
            // LongPath.
            RemoveTree(path + L"\\" + name);
        } while (FindNextFileW(find, &data));
        // The search handle holds the folder open, so it is closed before the folder is removed.
        FindClose(find);
    }
    RemoveDirectoryW(at.c_str());
}

std::wstring TestRoot() {
    wchar_t root[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"SPEEDUP_NTFS_ROOT", root, MAX_PATH);
    // Zero means unset or empty. For a value that does not fit, n is the size needed, so that case
    // also falls back to "tmp".
    if (n > 0 && n < MAX_PATH) return root;
    return ExeDir() + L"\\tmp";
}

namespace {

enum Probe { kUnknown, kNo, kYes };

bool Listed(const std::wstring& dir, const std::wstring& name) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    bool found = false;
    do {
        found = found || name == data.cFileName;
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return found;
}

bool ProbeRealStreams() {
    TempDir dir(L"probe");
    const std::wstring file = dir.file(L"probe.dll");
    // Both writes must succeed before the listing proves anything; a volume that refuses the
    // stream's name gives false too.
    return WriteBytes(file, "main") && WriteBytes(file + L":QOR", "stream") && !Listed(dir.path(), L"probe.dll:QOR");
}

bool ProbeSharingCoupled() {
    TempDir dir(L"probe");
    const std::wstring file = dir.file(L"probe.dll");
    if (!WriteBytes(file, "main") || !WriteBytes(file + L":QOR", "stream")) return false;
    HANDLE held = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (held == INVALID_HANDLE_VALUE) return false;
    // This open shares reading and writing, so a sharing violation comes from the handle held on
    // the main file.
    HANDLE stream = CreateFileW((file + L":QOR").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    // The error is read before any CloseHandle can replace it. Another error, such as a file not
    // found, does not count as coupled.
    const bool refused = stream == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION;
    if (stream != INVALID_HANDLE_VALUE) CloseHandle(stream);
    CloseHandle(held);
    return refused;
}

bool Cached(Probe* probe, bool (*run)()) {
    // A probe that could not do its work is remembered as kNo, and is not tried again in this
    // process.
    if (*probe == kUnknown) *probe = run() ? kYes : kNo;
    return *probe == kYes;
}

}  // namespace

bool RealStreams() {
    static Probe probe = kUnknown;
    return Cached(&probe, ProbeRealStreams);
}

bool StreamSharingCoupled() {
    static Probe probe = kUnknown;
    return Cached(&probe, ProbeSharingCoupled);
}

bool TestBedReady() {
    if (GetEnvironmentVariableW(L"SPEEDUP_NTFS_ROOT", nullptr, 0) == 0) return true;
    const std::string root = Narrow(TestRoot());
    const DWORD attributes = GetFileAttributesW(TestRoot().c_str());
    const char* why = nullptr;
    // Checked before RealStreams, whose TempDir tries to create the root and could so hide that
    // the volume is absent.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        why = "is not there: the NTFS volume is not mounted (./run test and the ntfs_volume_setup fixture mount it)";
    else if (!RealStreams())
        why = "lists a named stream as a file: it is not on the NTFS volume";
    if (why == nullptr) return true;
    printf("ntfs bed skipped: %s %s\n", root.c_str(), why);
    return false;
}

TempDir::TempDir(const wchar_t* tag) {
    static LONG counter = 0;
    const std::wstring root = TestRoot();
    // Fails harmlessly when the root exists. It makes one level only, so the root's parent must be
    // there.
    CreateDirectoryW(root.c_str(), nullptr);
    wchar_t name[96];
    // Tag "probe" in process 1234 gives "\probe-1234-3" for the third folder. The process id keeps
    // programs running side by side apart, the counter the folders of one program.
    wsprintfW(name, L"\\%s-%lu-%ld", tag, GetCurrentProcessId(), InterlockedIncrement(&counter));
    path_ = root + name;
    // Process ids are reused, so a folder left by a run that was cut short may have this name.
    RemoveTree(path_);
    CreateDirectoryW(path_.c_str(), nullptr);
}

TempDir::~TempDir() { RemoveTree(path_); }

int RunProcess(const std::wstring& command_line, DWORD timeout_ms, const std::wstring& cwd) {
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    // CreateProcessW may write into the command line it is given, so it gets a copy.
    std::wstring cmd = command_line;
    if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, cwd.empty() ? nullptr : cwd.c_str(),
                        &si, &pi))
        return -1;
    CloseHandle(pi.hThread);
    // Stays -1 when the wait runs out: the caller then sees -1, not the 99 given to the terminated
    // child.
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(pi.hProcess, timeout_ms) == WAIT_OBJECT_0) {
        GetExitCodeProcess(pi.hProcess, &code);
    } else {
        TerminateProcess(pi.hProcess, 99);
    }
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}

namespace {
// The action is a plain function pointer, so its lambdas capture nothing and take their data
// through arg, which need only live for this call.
bool WithKey(const wchar_t* key, REGSAM access, bool create, LONG (*action)(HKEY, const void*), const void* arg) {
    HKEY h = nullptr;
    LONG rc = create ? RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, access, nullptr, &h, nullptr)
                     : RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, access, &h);
    if (rc != ERROR_SUCCESS) return false;
    rc = action(h, arg);
    RegCloseKey(h);
    return rc == ERROR_SUCCESS;
}
struct ValueArg {
    const wchar_t* name;
    const void* data;
    DWORD size;
    DWORD type;
};
}  // namespace

bool SetBinary(const wchar_t* key, const wchar_t* name, const void* data, DWORD size, DWORD type) {
    ValueArg arg{name, data, size, type};
    return WithKey(key, KEY_WRITE, true,
                   [](HKEY h, const void* a) -> LONG {
                       const ValueArg* v = static_cast<const ValueArg*>(a);
                       return RegSetValueExW(h, v->name, 0, v->type, static_cast<const BYTE*>(v->data), v->size);
                   },
                   &arg);
}

bool SetDword(const wchar_t* key, const wchar_t* name, DWORD value) {
    return SetBinary(key, name, &value, sizeof(value), REG_DWORD);
}

bool SetString(const wchar_t* key, const wchar_t* name, const std::wstring& value, DWORD type) {
    // The size is in bytes and includes the terminator: "ab" is stored as 6 bytes.
    return SetBinary(key, name, value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)), type);
}

// Wine's RegSetValueExW adds a terminator to a string that lacks one; the
// native call stores the bytes as given, as Windows's RegSetValueExW does.
bool SetStoredBytes(const wchar_t* key, const wchar_t* name, const void* data, DWORD size, DWORD type) {
    ValueArg arg{name, data, size, type};
    return WithKey(key, KEY_WRITE, true,
                   [](HKEY h, const void* a) -> LONG {
                       struct CountedName {
                           USHORT length;
                           USHORT capacity;
                           const wchar_t* text;
                       };
                       using SetValueKeyFn = LONG(NTAPI*)(HANDLE, CountedName*, ULONG, ULONG, const void*, ULONG);
                       const SetValueKeyFn set_value = reinterpret_cast<SetValueKeyFn>(reinterpret_cast<void*>(
                           GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtSetValueKey")));
                       const ValueArg* v = static_cast<const ValueArg*>(a);
                       // The native call counts names in bytes without the terminator: a name of
                       // six characters gives 12.
                       const USHORT bytes = static_cast<USHORT>(wcslen(v->name) * sizeof(wchar_t));
                       CountedName counted = {bytes, bytes, v->name};
                       if (set_value == nullptr) return ERROR_PROC_NOT_FOUND;
                       // The native call returns a status, not a Win32 error. WithKey only
                       // compares with ERROR_SUCCESS, so one failure code serves for every other
                       // status.
                       return set_value(h, &counted, 0, v->type, v->data, v->size) == 0 ? ERROR_SUCCESS
                                                                                        : ERROR_WRITE_FAULT;
                   },
                   &arg);
}

bool DeleteValue(const wchar_t* key, const wchar_t* name) {
    // The key is opened, not created, so deleting from a missing key returns false and leaves no
    // empty key behind.
    return WithKey(key, KEY_WRITE, false,
                   [](HKEY h, const void* a) -> LONG { return RegDeleteValueW(h, static_cast<const wchar_t*>(a)); },
                   name);
}

bool DeleteKeyTree(const wchar_t* key) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_ALL_ACCESS, &h) != ERROR_SUCCESS) return false;
    wchar_t child[256];
    DWORD size = 256;
    // Names are collected first, since deleting subkeys during the enumeration would shift the
    // indexes and skip some.
    std::vector<std::wstring> children;
    // RegEnumKeyExW overwrites size with the length of the name found, so the full capacity is
    // restored before each call.
    for (DWORD i = 0; size = 256, RegEnumKeyExW(h, i, child, &size, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS; ++i)
        children.push_back(child);
    RegCloseKey(h);
    // RegDeleteKeyW refuses a key that has subkeys, so children go first. A child that could not
    // be deleted shows in the result of the last call.
    for (const std::wstring& c : children) DeleteKeyTree((std::wstring(key) + L"\\" + c).c_str());
    return RegDeleteKeyW(HKEY_LOCAL_MACHINE, key) == ERROR_SUCCESS;
}

bool QueryValue(const wchar_t* key, const wchar_t* name, DWORD* type, std::string* data) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    DWORD size = 0;
    // Asks for the type and size only; the second query fills the buffer. The data is the raw
    // stored bytes, so a string keeps its terminator if it was stored with one.
    LONG rc = RegQueryValueExW(h, name, nullptr, type, nullptr, &size);
    if (rc == ERROR_SUCCESS) {
        data->assign(size, '\0');
        rc = RegQueryValueExW(h, name, nullptr, type, reinterpret_cast<BYTE*>(&(*data)[0]), &size);
        data->resize(size);
    }
    RegCloseKey(h);
    return rc == ERROR_SUCCESS;
}

}  // namespace testing_support
