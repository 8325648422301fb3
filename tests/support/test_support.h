#pragma once
// Small helpers shared by the test programs: paths, files, registry state,
// child processes. Everything a test creates it removes again.
#include <windows.h>

#include <string>
#include <vector>

namespace testing_support {

std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& wide);  // UTF-8

std::wstring ExeDir();                     // folder of the running test program, no trailing backslash
std::wstring BinPath(const wchar_t* name);  // ExeDir() + "\" + name

// A full path with the "\\?\" prefix, so that long paths, device names and
// trailing dots and spaces are taken as they stand; a path holding "/" or a
// name starting with "." (which the prefix would not resolve) as it is.
std::wstring LongPath(const std::wstring& path);

// Paths of any length.
bool WriteBytes(const std::wstring& path, const std::string& bytes);
bool ReadBytes(const std::wstring& path, std::string* bytes);
void RemoveTree(const std::wstring& path);

bool Exists(const std::wstring& path);

// A fresh folder under the bin folder's "tmp", removed with everything in it.
class TempDir {
public:
    explicit TempDir(const wchar_t* tag);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::wstring& path() const { return path_; }
    std::wstring file(const std::wstring& name) const { return path_ + L"\\" + name; }

private:
    std::wstring path_;
};

// Runs a command line, waits up to timeout_ms, returns the exit code or -1.
int RunProcess(const std::wstring& command_line, DWORD timeout_ms = 60000, const std::wstring& cwd = L"");

// HKLM registry values for a test; the product key is "SOFTWARE\Velmora\AntiVirus".
extern const wchar_t kProductKey[];
bool SetDword(const wchar_t* key, const wchar_t* name, DWORD value);
bool SetString(const wchar_t* key, const wchar_t* name, const std::wstring& value, DWORD type = REG_SZ);
bool SetBinary(const wchar_t* key, const wchar_t* name, const void* data, DWORD size, DWORD type);
bool SetStoredBytes(const wchar_t* key, const wchar_t* name, const void* data, DWORD size, DWORD type);  // exactly these bytes
bool DeleteValue(const wchar_t* key, const wchar_t* name);
bool DeleteKeyTree(const wchar_t* key);  // under HKLM
bool QueryValue(const wchar_t* key, const wchar_t* name, DWORD* type, std::string* data);

}  // namespace testing_support
