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

// One export's work on the load list: this module's bare file name, the open
// key, the stored list exactly as the query returned it, and the new list as
// planned from it.
struct ListEdit {
    char16_t name[kPathCapacity];
    uint32_t nameLength = 0;
    UniqueRegKey key;
    ListBuffer value;
    DWORD valueBytes = 0;
    ListBuffer rebuilt;
    uint32_t rebuiltBytes = 0;
};

bool ReadModuleName(ListEdit* edit) {
    wchar_t path[kPathCapacity];
    memset(path, 0, sizeof(path));
    const DWORD length = GetModuleFileNameW(g_hInstance, path, kPathCapacity);
    if (length == 0 || length >= kPathCapacity) return false;
    const wchar_t* slash = wcsrchr(path, L'\\');
    const wchar_t* name = slash != nullptr ? slash + 1 : path;
    edit->nameLength = 0;
    for (; name[edit->nameLength] != L'\0'; ++edit->nameLength) edit->name[edit->nameLength] = name[edit->nameLength];
    edit->name[edit->nameLength] = u'\0';
    return edit->nameLength != 0;
}

bool OpenAndQuery(ListEdit* edit) {
    if (edit->value.get() == nullptr) return false;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, registry_names::kLoadListKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                        edit->key.receive(), nullptr) != ERROR_SUCCESS)
        return false;
    DWORD type = REG_NONE;
    edit->valueBytes = load_list::kValueBytes;
    if (RegQueryValueExW(edit->key.get(), registry_names::kLoadList, nullptr, &type, edit->value.bytes(), &edit->valueBytes) !=
        ERROR_SUCCESS)
        return false;
    return type == REG_MULTI_SZ && edit->valueBytes <= load_list::kValueBytes;
}

// What both exports start from; false when any part of it is missing.
bool StartListEdit(ListEdit* edit) {
    return ReadModuleName(edit) && OpenAndQuery(edit) && edit->rebuilt.get() != nullptr;
}

bool WriteRebuiltList(const ListEdit& edit) {
    return RegSetValueExW(edit.key.get(), registry_names::kLoadList, 0, REG_MULTI_SZ, edit.rebuilt.bytes(),
                          edit.rebuiltBytes) == ERROR_SUCCESS;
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
    ListEdit edit;
    if (!StartListEdit(&edit)) return hr::kFail;
    switch (load_list::PlanRegister(edit.value.get(), edit.valueBytes, edit.name, edit.nameLength, edit.rebuilt.get(),
                                    &edit.rebuiltBytes)) {
        case load_list::Outcome::kAlreadyListed:
            return hr::kOk;
        case load_list::Outcome::kWrite:
            break;
        default:
            return hr::kFail;
    }
    if (!WriteRebuiltList(edit)) return hr::kFail;
    SetFirstSpeedup();
    return hr::kOk;
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
    ListEdit edit;
    if (!StartListEdit(&edit)) return hr::kFail;
    if (load_list::PlanUnregister(edit.value.get(), edit.valueBytes, edit.name, edit.nameLength, edit.rebuilt.get(),
                                  &edit.rebuiltBytes) != load_list::Outcome::kWrite)
        return hr::kFail;
    return WriteRebuiltList(edit) ? hr::kOk : hr::kFail;
}
