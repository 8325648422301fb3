// Fuzz target: which paths ExactPath hands on in the "\\?\" form, checked
// against the rules read on their own (split into names), and the opens'
// refusal of plain paths of MAX_PATH characters or more before the system
// sees them. The path ends at a no-access page, and so does the ExactPath.
//
// Input layout:
//   byte 0      a run of 'p' to insert: 0 none, else 180 + byte % 90
//               characters (the lengths around MAX_PATH)
//   byte 1      where the run goes: that character position, mod the length + 1
//   ...         the path, UTF-16LE, up to its first null
#include <new>
#include <string>
#include <vector>

#include "common/exact_path.h"
#include "fuzz_target.h"
#include "guarded_memory.h"

std::vector<std::string> FuzzTokens() {
    std::vector<std::string> t;
    for (const wchar_t* s : {L"C:\\", L"z:\\", L"\\\\", L"\\\\?\\", L"\\\\.\\", L"\\\\?\\UNC\\", L"\\", L"/", L".", L"..",
                             L"\\.\\", L"\\..\\", L"\\\\", L"nul", L"com1.dll", L"CON", L":QOR", L" ", L"..."}) {
        t.push_back(WideBytes(s));
    }
    t.push_back(std::string(1, '\0'));
    return t;
}

namespace {

GuardedSlot g_path;
GuardedSlot g_object;

bool DriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

bool StartsWith(const std::wstring& s, const wchar_t* prefix) { return s.compare(0, wcslen(prefix), prefix) == 0; }

std::vector<std::wstring> Split(const std::wstring& s) {
    std::vector<std::wstring> parts(1);
    for (wchar_t c : s) {
        if (c == L'\\') parts.emplace_back();
        else parts.back().push_back(c);
    }
    return parts;
}

// The names after the root mean the same with the prefix: no "/", no empty,
// "." or ".." name (the last one may be empty: a final backslash).
bool NamesStand(const std::wstring& names) {
    if (names.find(L'/') != std::wstring::npos) return false;
    const std::vector<std::wstring> parts = Split(names);
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::wstring& n = parts[i];
        if (n == L"." || n == L"..") return false;
        if (n.empty() && i + 1 < parts.size()) return false;
    }
    return true;
}

// The exact form the rules give, or the path itself.
std::wstring ExpectedForm(const std::wstring& path) {
    if (path.size() >= MAX_PATH) return path;
    if (path.size() >= 3 && DriveLetter(path[0]) && path[1] == L':' && path[2] == L'\\') {
        return NamesStand(path.substr(3)) ? L"\\\\?\\" + path : path;
    }
    const bool deviceOrPrefixed = StartsWith(path, L"\\\\.\\") || StartsWith(path, L"\\\\?\\");
    if (path.size() > 2 && StartsWith(path, L"\\\\") && !deviceOrPrefixed) {
        return NamesStand(path.substr(2)) ? L"\\\\?\\UNC\\" + path.substr(2) : path;
    }
    return path;
}

void CheckLongPathRefused(const wchar_t* path) {
    SetLastError(0);
    Require(GetExactFileAttributes(path) == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILENAME_EXCED_RANGE,
            "the attributes of a plain path of MAX_PATH characters or more are refused with 206");
    SetLastError(0);
    const HANDLE h = CreateExactFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    Require(h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILENAME_EXCED_RANGE,
            "a plain path of MAX_PATH characters or more is not opened: 206");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || !g_path.valid() || !g_object.valid()) return 0;
    const size_t run = data[0] == 0 ? 0 : 180 + data[0] % 90;
    const size_t runAt = data[1];
    std::wstring path = WideTextOf(data + 2, size - 2);
    path.insert(runAt % (path.size() + 1), run, L'p');

    const wchar_t* given = static_cast<const wchar_t*>(g_path.Copy(path.c_str(), (path.size() + 1) * sizeof(wchar_t)));
    void* room = g_object.Place(sizeof(ExactPath), 0xCC);
    const ExactPath* exact = new (room) ExactPath(given);
    const std::wstring expected = ExpectedForm(path);
    Require(exact->get() != nullptr, "a path gives a path");
    Require(std::wstring(exact->get()) == expected, "the exact form is the one the rules give");
    if (expected == path) Require(exact->get() == given, "a path kept as it is is the caller's own");
    Require(g_object.CanaryIntact(), "nothing written before the object");
    exact->~ExactPath();
    Require(std::wstring(given) == path, "the path unchanged");

    if (path.size() >= MAX_PATH && !StartsWith(path, L"\\\\?\\")) CheckLongPathRefused(given);
    return 0;
}
