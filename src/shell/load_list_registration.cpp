/*
 * Adds this module's bare file name to a registry string list, or takes it out, through two
 * exported functions. Both fill a StoredList in a fixed order, name first, then key and value, and
 * let the load_list planner build the new value in a second buffer. The list is written only after
 * the planner answers kWrite, through the same key it was read from.
 */
#include "shell/load_list_registration.h"

#include <string.h>
#include <wchar.h>

#include <new>

#include "common/hresults.h"
#include "common/registry_names.h"
#include "common/unique_handles.h"
#include "shell/load_list.h"
#include "shell/module_instance.h"

namespace {
constexpr DWORD kPathCapacity = 260;

// A zero-filled list buffer of kValueChars characters on the heap.
class ListBuffer {
public:
    // A failed allocation leaves chars_ null instead of throwing, so get() has to be checked
    // before use.
    ListBuffer() : chars_(new (std::nothrow) char16_t[load_list::kValueChars]()) {}
    ~ListBuffer() { delete[] chars_; }
    ListBuffer(const ListBuffer&) = delete;
    ListBuffer& operator=(const ListBuffer&) = delete;
    char16_t* get() const { return chars_; }
    BYTE* bytes() const { return reinterpret_cast<BYTE*>(chars_); }

private:
    char16_t* chars_;
};

// What both exports start from: this module's bare file name, the open key
// and the stored list exactly as the query returned it.
struct StoredList {
    char16_t name[kPathCapacity];
    uint32_t nameLength = 0;
    UniqueRegKey key;
    ListBuffer value;
    DWORD valueBytes = 0;
};

bool ReadModuleName(StoredList* list) {
    wchar_t path[kPathCapacity];
    memset(path, 0, sizeof(path));
    const DWORD length = GetModuleFileNameW(g_hInstance, path, kPathCapacity);
    // A path cut short returns the full capacity, 260, and its tail would be a wrong name, so it
    // is refused like the failure value 0.
    if (length == 0 || length >= kPathCapacity) return false;
    const wchar_t* slash = wcsrchr(path, L'\\');
    const wchar_t* name = slash != nullptr ? slash + 1 : path;
    list->nameLength = 0;
    // The name cannot overrun list->name: it is part of a path that fitted, with its null, in a
    // buffer of the same capacity.
    for (; name[list->nameLength] != L'\0'; ++list->nameLength) list->name[list->nameLength] = name[list->nameLength];
    list->name[list->nameLength] = u'\0';
    return list->nameLength != 0;
}

bool OpenAndQuery(StoredList* list) {
    if (list->value.get() == nullptr) return false;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, registry_names::kLoadListKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                        list->key.receive(), nullptr) != ERROR_SUCCESS)
        return false;
    DWORD type = REG_NONE;
    // Goes in as the buffer size and comes back as the value's size; a value over 2048 bytes makes
    // the query fail, so a partial list is not rewritten.
    list->valueBytes = load_list::kValueBytes;
    // A missing value fails here too, even when the call above has just created the key.
    if (RegQueryValueExW(list->key.get(), registry_names::kLoadList, nullptr, &type, list->value.bytes(), &list->valueBytes) !=
        ERROR_SUCCESS)
        return false;
    return type == REG_MULTI_SZ && list->valueBytes <= load_list::kValueBytes;
}

bool WriteList(HKEY key, const ListBuffer& rebuilt, DWORD bytes) {
    return RegSetValueExW(key, registry_names::kLoadList, 0, REG_MULTI_SZ, rebuilt.bytes(), bytes) == ERROR_SUCCESS;
}
}  // namespace

int SetFirstSpeedup() {
    UniqueRegKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, registry_names::kProductKey, 0, KEY_WRITE, key.receive()) != ERROR_SUCCESS) return 0;
    const DWORD one = 1;
    return RegSetValueExW(key.get(), registry_names::kFirstSpeedup, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                          sizeof(one)) == ERROR_SUCCESS
               ? 1
               : 0;
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
    StoredList list;
    if (!ReadModuleName(&list) || !OpenAndQuery(&list)) return hr::kFail;
    ListBuffer rebuilt;
    if (rebuilt.get() == nullptr) return hr::kFail;
    uint32_t bytes = 0;
    switch (load_list::PlanRegister(list.value.get(), list.valueBytes, list.name, list.nameLength, rebuilt.get(),
                                    &bytes)) {
        case load_list::Outcome::kAlreadyListed:
            // Registering again succeeds without setting the first-run value, so it does not bring
            // on another immediate walk.
            return hr::kOk;
        case load_list::Outcome::kWrite:
            break;
        default:
            return hr::kFail;
    }
    if (!WriteList(list.key.get(), rebuilt, bytes)) return hr::kFail;
    // The name is already listed by now, so the result is ignored; without the value the service
    // waits out the startup delay before its first walk.
    SetFirstSpeedup();
    return hr::kOk;
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
    StoredList list;
    if (!ReadModuleName(&list) || !OpenAndQuery(&list)) return hr::kFail;
    ListBuffer rebuilt;
    if (rebuilt.get() == nullptr) return hr::kFail;
    uint32_t bytes = 0;
    // A name that is not listed counts as failure here, whereas registration treats an already
    // listed name as success.
    if (load_list::PlanUnregister(list.value.get(), list.valueBytes, list.name, list.nameLength, rebuilt.get(),
                                  &bytes) != load_list::Outcome::kWrite)
        return hr::kFail;
    return WriteList(list.key.get(), rebuilt, bytes) ? hr::kOk : hr::kFail;
}
