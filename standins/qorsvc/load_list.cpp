/*
 * Reads the list with two registry queries, one for type and size and one for the data, then
 * splits the block at its null characters.
 */
#include "load_list.h"

namespace {
const wchar_t kParametersKey[] = L"SYSTEM\\CurrentControlSet\\Services\\QORSvc\\Parameters";
const wchar_t kLoadImages[] = L"LoadImages";
}  // namespace

LONG ReadLoadList(std::vector<std::wstring>* entries) {
    entries->clear();
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kParametersKey, 0, KEY_READ, &key);
    if (rc != ERROR_SUCCESS) return rc;
    DWORD type = 0;
    DWORD bytes = 0;
    rc = RegQueryValueExW(key, kLoadImages, nullptr, &type, nullptr, &bytes);
    std::vector<wchar_t> value(bytes / sizeof(wchar_t) + 2, L'\0');  // room for missing terminators
    if (rc == ERROR_SUCCESS && type != REG_MULTI_SZ) rc = ERROR_INVALID_DATA;
    if (rc == ERROR_SUCCESS)
        rc = RegQueryValueExW(key, kLoadImages, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &bytes);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return rc;

    const size_t chars = bytes / sizeof(wchar_t);
    // Each step passes an entry and its terminator: "ab", "c" and the closing null take 6
    // characters, so i goes 0, 3, 5, 6 and the empty string at 5 is dropped.
    for (size_t i = 0; i < chars;) {
        const std::wstring entry(value.data() + i);
        if (!entry.empty()) entries->push_back(entry);
        i += entry.size() + 1;
    }
    return ERROR_SUCCESS;
}
