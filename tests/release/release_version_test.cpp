// The installed release read back as Windows reads it: each binary's
// VERSIONINFO through version.dll, and the stripped module loaded.
#include <doctest/doctest.h>

#include <string>
#include <vector>

#include "test_support.h"

using namespace testing_support;

namespace {

// Both test cases build their paths from the current directory, so the program must be started
// inside the installed folder.
std::wstring InstallDir() {
    wchar_t dir[MAX_PATH] = {};
    DWORD n = GetCurrentDirectoryW(MAX_PATH, dir);
    REQUIRE(n > 0);
    // When the buffer is too small, GetCurrentDirectoryW returns the size it needs, so a count of
    // MAX_PATH or more means dir holds no usable path.
    REQUIRE(n < MAX_PATH);
    return dir;
}

// The version resource of one file, empty when it has none.
class VersionInfo {
public:
    explicit VersionInfo(const std::wstring& path) {
        DWORD ignored = 0;
        DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
        if (size == 0) return;
        data_.resize(size);
        // A failed read drops the sized buffer, so present() is false both for a file without a
        // resource and for one that could not be read.
        if (!GetFileVersionInfoW(path.c_str(), 0, size, data_.data())) data_.clear();
    }
    bool present() const { return !data_.empty(); }

    // The result points into data_ and is valid only while this object lives. It is null when the
    // root block is missing or shorter than the structure.
    const VS_FIXEDFILEINFO* Fixed() const {
        void* p = nullptr;
        UINT len = 0;
        if (!VerQueryValueW(data_.data(), L"\\", &p, &len) || len < sizeof(VS_FIXEDFILEINFO)) return nullptr;
        return static_cast<const VS_FIXEDFILEINFO*>(p);
    }

    // A string of the first translation the resource lists.
    std::wstring Text(const wchar_t* name) const {
        void* p = nullptr;
        UINT len = 0;
        // The block is an array of WORD pairs, language then code page, so four bytes are the
        // least that hold one pair. "?" marks a string that could not be found.
        if (!VerQueryValueW(data_.data(), L"\\VarFileInfo\\Translation", &p, &len) || len < 4) return L"?";
        const WORD* lang = static_cast<const WORD*>(p);
        wchar_t query[128];
        // Both numbers are zero-padded to four hex digits, as the block's name requires: 0x0409
        // and 0x04b0 give \StringFileInfo\040904b0\FileVersion.
        wsprintfW(query, L"\\StringFileInfo\\%04x%04x\\%s", lang[0], lang[1], name);
        if (!VerQueryValueW(data_.data(), query, &p, &len) || len == 0) return L"?";
        return static_cast<const wchar_t*>(p);
    }

private:
    mutable std::vector<BYTE> data_;
};

// Holds one load reference and releases it at the end of the scope; pointers taken through Get
// must not be called after that.
struct LoadedModule {
    HMODULE dll;
    explicit LoadedModule(const std::wstring& path) : dll(LoadLibraryW(path.c_str())) {}
    ~LoadedModule() {
        if (dll) FreeLibrary(dll);
    }
    FARPROC Get(const char* name) const { return GetProcAddress(dll, name); }
};

struct Binary {
    const wchar_t* path;  // in the installed folder
    const wchar_t* file_name;
    DWORD file_type;
    const wchar_t* product;
    bool standin;
};

const Binary kBinaries[] = {
    {L"speedup.dll", L"speedup.dll", VFT_DLL, L"Speedup", false},
    {L"speedupctl.exe", L"speedupctl.exe", VFT_APP, L"Speedup", false},
    {L"test-standins\\QORSvc.exe", L"QORSvc.exe", VFT_APP, L"Speedup test stand-ins", true},
    {L"test-standins\\qor.dll", L"qor.dll", VFT_DLL, L"Speedup test stand-ins", true},
    {L"test-standins\\MOXRep.DLL", L"MOXRep.DLL", VFT_DLL, L"Speedup test stand-ins", true},
    {L"test-standins\\dorazi2.dll", L"dorazi2.dll", VFT_DLL, L"Speedup test stand-ins", true},
    {L"test-standins\\PelionSvc.exe", L"PelionSvc.exe", VFT_APP, L"Speedup test stand-ins", true},
    {L"test-standins\\pipe_listener.exe", L"pipe_listener.exe", VFT_APP, L"Speedup test stand-ins", true},
};

}  // namespace

TEST_CASE("every installed binary carries the project's version and says what it is") {
    const std::wstring dir = InstallDir();
    const DWORD ms = MAKELONG(SPEEDUP_VERSION_MINOR, SPEEDUP_VERSION_MAJOR);
    const DWORD ls = MAKELONG(0, SPEEDUP_VERSION_PATCH);
    for (const Binary& b : kBinaries) {
        CAPTURE(Narrow(b.path));
        VersionInfo info(dir + L"\\" + b.path);
        REQUIRE(info.present());
        const VS_FIXEDFILEINFO* fixed = info.Fixed();
        REQUIRE(fixed != nullptr);
        CHECK(fixed->dwSignature == VS_FFI_SIGNATURE);
        CHECK(fixed->dwFileVersionMS == ms);
        CHECK(fixed->dwFileVersionLS == ls);
        CHECK(fixed->dwProductVersionMS == ms);
        CHECK(fixed->dwProductVersionLS == ls);
        CHECK(fixed->dwFileType == b.file_type);
        CHECK(fixed->dwFileOS == VOS_NT_WINDOWS32);

        CHECK(Narrow(info.Text(L"FileVersion")) == Narrow(SPEEDUP_VERSION_TEXT));
        CHECK(Narrow(info.Text(L"ProductVersion")) == Narrow(SPEEDUP_VERSION_TEXT));
        CHECK(Narrow(info.Text(L"OriginalFilename")) == Narrow(b.file_name));
        CHECK(Narrow(info.Text(L"ProductName")) == Narrow(b.product));
        // The maker, as the product's registry key SOFTWARE\Velmora\AntiVirus names it.
        CHECK(Narrow(info.Text(L"CompanyName")) == "Velmora");
        CHECK(Narrow(info.Text(L"LegalCopyright")) == "Copyright (C) Velmora");
        const std::wstring description = info.Text(L"FileDescription");
        CAPTURE(Narrow(description));
        CHECK(description != L"?");
        CHECK((description.find(L"Test stand-in") == 0) == b.standin);
    }
}

TEST_CASE("the stripped module loads and answers its exports") {
    // Its import qor.dll resolves from this program's own folder.
    LoadedModule m(InstallDir() + L"\\speedup.dll");
    REQUIRE(m.dll != nullptr);
    using NoArgFn = HRESULT(STDAPICALLTYPE*)();
    auto can_unload = reinterpret_cast<NoArgFn>(reinterpret_cast<void*>(m.Get("DllCanUnloadNow")));
    REQUIRE(reinterpret_cast<void*>(can_unload) != nullptr);
    // S_OK means the module counts no live objects or locks; this case has created none.
    CHECK(can_unload() == S_OK);
    for (const char* name : {"DllGetClassObject", "DllInstall", "DllRegisterServer", "DllUnregisterServer"}) {
        CAPTURE(name);
        // The exports are looked up but not called, since registering would change the registry.
        // CHECK lets the loop go on to the remaining names after a missing one.
        const bool exported = m.Get(name) != nullptr;
        CHECK(exported);
    }
}
