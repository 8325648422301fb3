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

// Where fixtures make their folders: the folder named by SPEEDUP_NTFS_ROOT when
// it is set (the ntfs bed: a folder on the NTFS volume ./run mounts), else the
// bin folder's "tmp" (Wine's emulation of streams).
std::wstring TestRoot();

// What the volume under TestRoot() does, probed once per process:
// a named stream is a stream of its file, kept out of the folder's listing
// (not a sibling file "name:QOR", as Wine's emulation keeps it);
bool RealStreams();
// a file held with no sharing keeps its streams from being opened as well
// (ntfs-3g reports one inode for a file and its streams, and Wine checks
// share access per inode; NTFS keeps it per stream).
bool StreamSharingCoupled();

// The exit code CTest counts as skipped (SKIP_RETURN_CODE in ntfs_fixture.cmake).
const int kSkipped = 77;
// On the ntfs bed, false after a line saying why the bed is not there.
bool TestBedReady();

// A fresh folder under TestRoot(), removed with everything in it.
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
