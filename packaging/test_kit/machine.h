#pragma once
// What the runner asks of the machine before it runs anything, and the
// product's registry keys that the tests write and delete.
#include <windows.h>

#include <string>

struct Platform {
    DWORD major = 0;
    DWORD minor = 0;
    DWORD build = 0;
    std::string wine;  // Wine's version, empty on Windows
    std::string Describe() const;
};
Platform ThisPlatform();

// Member of the Administrators group with the group enabled (elevated, where
// UAC is on).
bool RunsAsAdministrator();

// The keys under HKLM the tests write; the first is the product's service key,
// whose presence marks a machine with the product.
extern const wchar_t kServiceKey[];
extern const wchar_t kProductVendorKey[];
bool KeyExists(const wchar_t* key);
// The key and everything below it (RegDeleteTree is not on XP).
bool DeleteKeyTree(HKEY parent, const wchar_t* key);
