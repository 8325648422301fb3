#include "machine.h"

#include <stdio.h>

#include "common/unique_handles.h"

const wchar_t kServiceKey[] = L"SYSTEM\\CurrentControlSet\\Services\\QORSvc";
const wchar_t kProductVendorKey[] = L"SOFTWARE\\Velmora";

std::string Platform::Describe() const {
    char text[128];
    snprintf(text, sizeof(text), "Windows %lu.%lu (build %lu)", major, minor, build);
    std::string description = text;
    if (!wine.empty()) description += ", Wine " + wine;
    return description;
}

Platform ThisPlatform() {
    Platform p;
    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    if (GetVersionExW(&info)) {
        p.major = info.dwMajorVersion;
        p.minor = info.dwMinorVersion;
        p.build = info.dwBuildNumber;
    }
    typedef const char*(__cdecl * WineVersionFn)();
    const WineVersionFn wineVersion = reinterpret_cast<WineVersionFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")));
    if (wineVersion != nullptr) p.wine = wineVersion();
    return p;
}

bool RunsAsAdministrator() {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr;
    if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                  &admins))
        return false;
    BOOL member = FALSE;
    if (!CheckTokenMembership(nullptr, admins, &member)) member = FALSE;
    FreeSid(admins);
    return member != FALSE;
}

bool KeyExists(const wchar_t* key) {
    UniqueRegKey opened;
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, opened.receive()) == ERROR_SUCCESS;
}

bool DeleteKeyTree(HKEY parent, const wchar_t* key) {
    {
        UniqueRegKey opened;
        if (RegOpenKeyExW(parent, key, 0, KEY_READ | KEY_WRITE, opened.receive()) != ERROR_SUCCESS) return false;
        wchar_t child[256];
        for (;;) {
            DWORD length = sizeof(child) / sizeof(child[0]);
            if (RegEnumKeyExW(opened.get(), 0, child, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            if (!DeleteKeyTree(opened.get(), child)) return false;
        }
    }
    return RegDeleteKeyW(parent, key) == ERROR_SUCCESS;
}
