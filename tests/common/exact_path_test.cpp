// Which paths the system is handed in their "\\?\" form, and what an exact
// open does with a device.
#include <doctest/doctest.h>

#include <string>

#include "common/exact_path.h"
#include "common/unique_handles.h"
#include "test_support.h"

using testing_support::Narrow;
using testing_support::LongPath;
using testing_support::TempDir;
using testing_support::WriteBytes;

TEST_CASE("full paths shorter than MAX_PATH get the \\\\?\\ form; every other path stays as it is") {
    const std::wstring name259 = L"C:\\" + std::wstring(252, L'n') + L".dll";  // 259 characters
    const std::wstring name260 = name259 + L"x";
    struct Case {
        std::wstring path;
        std::wstring exact;  // empty: handed on unchanged
    } cases[] = {
        {L"C:\\windows\\nul.dll", L"\\\\?\\C:\\windows\\nul.dll"},
        {L"c:\\dir.\\a.exe", L"\\\\?\\c:\\dir.\\a.exe"},
        {L"C:\\dir \\c.dll ", L"\\\\?\\C:\\dir \\c.dll "},
        {L"C:\\windows\\", L"\\\\?\\C:\\windows\\"},
        {L"C:\\", L"\\\\?\\C:\\"},
        {L"C:\\a\\f.dll:QOR", L"\\\\?\\C:\\a\\f.dll:QOR"},
        {L"C:\\a\\...\\b", L"\\\\?\\C:\\a\\...\\b"},  // "..." is a name like any other
        {L"\\\\server\\share\\com1.dll", L"\\\\?\\UNC\\server\\share\\com1.dll"},
        {name259, L"\\\\?\\" + name259},
        {name260, L""},  // MAX_PATH and more: the platform's limit stays
        {L"C:\\a\\..\\b", L""},
        {L"C:\\a\\.\\b", L""},
        {L"C:\\a\\..", L""},
        {L"C:\\a\\\\b", L""},
        {L"C:\\a/b", L""},
        {L"C:a.dll", L""},
        {L"a\\b.dll", L""},
        {L"\\a\\b.dll", L""},
        {L"\\\\?\\C:\\a", L""},
        {L"\\\\.\\pipe\\p", L""},
    };
    for (const Case& c : cases) {
        CAPTURE(Narrow(c.path));
        const ExactPath exact(c.path.c_str());
        CHECK(Narrow(exact.get()) == Narrow(c.exact.empty() ? c.path : c.exact));
        if (c.exact.empty()) CHECK(exact.get() == c.path.c_str());
    }
    const ExactPath none(nullptr);
    CHECK(none.get() == nullptr);
}

TEST_CASE("an exact open that meets a device lets it go") {
    // A device's own name is handed on as it is, and what it opens is no disk file.
    SetLastError(0);
    UniqueFile device(CreateExactFile(L"\\\\.\\NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0));
    CHECK_FALSE(device);
    CHECK(GetLastError() == ERROR_OPEN_FAILED);
}

TEST_CASE("a plain path of MAX_PATH characters or more is never opened: it fails with 206, as on XP") {
    // Where the platform takes such a path (Wine), it would re-read its names:
    // "d.\\x.dll" would open the decoy "d\\x.dll".
    TempDir dir(L"exact");
    std::wstring folder = dir.path();
    while (folder.size() < MAX_PATH) {
        folder += L"\\" + std::wstring(100, L'f');
        REQUIRE(CreateDirectoryW(LongPath(folder).c_str(), nullptr));
    }
    REQUIRE(CreateDirectoryW(LongPath(folder + L"\\d").c_str(), nullptr));
    REQUIRE(WriteBytes(folder + L"\\d\\x.dll", "the decoy"));
    for (const std::wstring& path : {folder + L"\\d\\x.dll", folder + L"\\d.\\x.dll", folder + L"\\nul.dll"}) {
        CAPTURE(Narrow(path));
        SetLastError(0);
        UniqueFile file(CreateExactFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0));
        CHECK_FALSE(file);
        CHECK(GetLastError() == ERROR_FILENAME_EXCED_RANGE);
        SetLastError(0);
        CHECK(GetExactFileAttributes(path.c_str()) == INVALID_FILE_ATTRIBUTES);
        CHECK(GetLastError() == ERROR_FILENAME_EXCED_RANGE);
    }
    // Its "\\?\" form names exactly one entry, and is taken.
    UniqueFile exact(CreateExactFile(LongPath(folder + L"\\d\\x.dll").c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0));
    CHECK(exact);
    exact.reset();
}
