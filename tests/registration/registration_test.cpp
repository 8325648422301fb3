// DllRegisterServer and DllUnregisterServer on the host's load list, called
// directly and through Wine's own regsvr32, as installers do.
#include <doctest/doctest.h>

#include <string>

#include "common/hresults.h"
#include "test_support.h"

using namespace testing_support;

namespace {
const wchar_t kServiceKey[] = L"SYSTEM\\CurrentControlSet\\Services\\QORSvc";
// This key lies below the service key, so deleting the service's tree takes the list with it.
const wchar_t kListKey[] = L"SYSTEM\\CurrentControlSet\\Services\\QORSvc\\Parameters";
const wchar_t kListValue[] = L"LoadImages";
const wchar_t kFirstSpeedup[] = L"FirstSpeedup";

// The characters of a literal, embedded and final nulls included.
template <size_t N>
std::string Multi(const wchar_t (&text)[N]) {
    // The compiler's own terminator is left out, so a case must spell each null it wants stored:
    // L"a\0\0" gives three characters, 6 bytes.
    return std::string(reinterpret_cast<const char*>(text), (N - 1) * sizeof(wchar_t));
}
std::string Bytes(const std::wstring& text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

bool KeyExists(const wchar_t* key) {
    HKEY h = nullptr;
    // Any failure to open counts as absent, not just a missing key.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    RegCloseKey(h);
    return true;
}
bool CreateKey(const wchar_t* key) {
    HKEY h = nullptr;
    // RegCreateKeyExW also makes missing parents and opens a key that exists, so creating the list
    // key brings the service key with it.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr) != ERROR_SUCCESS)
        return false;
    RegCloseKey(h);
    return true;
}

// Stores exactly these bytes. RegSetValueExW, like NT's, extends the count of a
// string value by one character when the last one is not null and the one
// after it is: a non-null guard after the data keeps the count as given.
bool SetExact(const wchar_t* key, const wchar_t* name, const std::string& bytes, DWORD type) {
    const std::string guarded = bytes + "\x41\x41\x41\x41";
    // The count is that of the original bytes, so the four guard bytes lie behind the data but are
    // not part of the value.
    return SetBinary(key, name, guarded.data(), static_cast<DWORD>(bytes.size()), type);
}

// Keeps a value with its type and exact bytes, or the fact that it was absent; restoring an absent
// value deletes whatever a test left there.
struct SavedValue {
    bool present = false;
    DWORD type = 0;
    std::string data;
    void Save(const wchar_t* key, const wchar_t* name) { present = QueryValue(key, name, &type, &data); }
    void Restore(const wchar_t* key, const wchar_t* name) const {
        if (present)
            SetExact(key, name, data, type);
        else
            DeleteValue(key, name);
    }
};

// Leaves the host's list and the product key as it found them.
struct RegistryFixture {
    // The member initializers run before the constructor's body, so both flags describe the
    // registry before a test touches it. The fixture must therefore be the first thing in a test
    // case.
    bool serviceKeyExisted = KeyExists(kServiceKey);
    bool productKeyExisted = KeyExists(kProductKey);
    SavedValue list;
    SavedValue first;
    RegistryFixture() {
        list.Save(kListKey, kListValue);
        first.Save(kProductKey, kFirstSpeedup);
    }
    ~RegistryFixture() {
        // A key that was not there before goes as a whole tree, including everything the cases put
        // below it.
        if (serviceKeyExisted)
            list.Restore(kListKey, kListValue);
        else
            DeleteKeyTree(kServiceKey);
        if (productKeyExisted)
            first.Restore(kProductKey, kFirstSpeedup);
        else
            DeleteKeyTree(kProductKey);
    }
};

bool FirstSpeedupIsOne() {
    DWORD type = 0;
    std::string data;
    // The length 4 is needed because the literal would otherwise end at its first null. The bytes
    // are the number 1 in little-endian order, and a value of another type does not count.
    return QueryValue(kProductKey, kFirstSpeedup, &type, &data) && type == REG_DWORD && data == std::string("\1\0\0\0", 4);
}

using NoArgFn = HRESULT(STDAPICALLTYPE*)();

// One way of driving the exports; true for success.
struct Driver {
    const char* name;
    bool (*reg)();
    bool (*unreg)();
};

HMODULE LoadedModule() {
    // The library is loaded at the first call and stays loaded, so all direct calls in this
    // process use the same module.
    static HMODULE dll = LoadLibraryW(BinPath(L"speedup.dll").c_str());
    return dll;
}
bool CallExport(const char* name) {
    NoArgFn fn = reinterpret_cast<NoArgFn>(reinterpret_cast<void*>(GetProcAddress(LoadedModule(), name)));
    REQUIRE(reinterpret_cast<void*>(fn) != nullptr);
    const HRESULT result = fn();
    // A false return alone could hide an unexpected error code, so results other than these two
    // fail the test even where a refusal is expected.
    CHECK((result == hr::kOk || result == hr::kFail));
    return result == hr::kOk;
}
bool Regsvr32(const wchar_t* switches) {
    // The /s switch suppresses the message boxes that would otherwise stop the run. The quotes
    // keep a path with blanks in one argument.
    const int code = RunProcess(L"regsvr32.exe " + std::wstring(switches) + L" \"" + BinPath(L"speedup.dll") + L"\"");
    // A code of -1 is flagged on its own; returned merely as false, it would satisfy the cases
    // that expect a refusal.
    CHECK(code != -1);
    return code == 0;
}

// Both rows take the same cases and must leave the same registry. The lambdas capture nothing,
// which lets them convert to plain function pointers.
const Driver kDrivers[] = {
    {"direct call", [] { return CallExport("DllRegisterServer"); }, [] { return CallExport("DllUnregisterServer"); }},
    {"regsvr32", [] { return Regsvr32(L"/s"); }, [] { return Regsvr32(L"/u /s"); }},
};

enum Action { kRegister, kRegisterTwice, kUnregister };

// One row gives the registry before, the call, and the registry afterwards. For refused calls
// stored and expected are equal, so the row also proves that nothing was changed.
struct ListCase {
    const char* name;
    Action action;
    bool present;  // "LoadImages" stored before the call
    DWORD type;
    std::string stored;
    bool ok;               // result of the (last) call
    std::string expected;  // value afterwards; ignored when absent
    bool firstSpeedup;     // "FirstSpeedup" set to 1
};

// Adds no null, so the caller decides how the entry ends.
std::string LongName(size_t length, wchar_t c) { return Bytes(std::wstring(length, c)); }
const std::string kNull = Multi(L"\0");
// Eleven characters and one null, 24 bytes: an entry as it stands inside a list, without the null
// that closes the list.
const std::string kName = Multi(L"speedup.dll\0");

// The limit is tested from both sides. An entry of 1010 characters becomes 1010 + 1 + 12 + 1 =
// 1024 characters, exactly 2048 bytes; with 1011 it would be 1025, and the call is refused. The
// outcomes are not symmetric: registering a name already listed succeeds without writing, while
// removing one that is not listed fails. A rebuild also normalizes the list, dropping empty
// entries and adding missing final nulls, whereas a call that writes nothing keeps even surplus
// nulls.
std::vector<ListCase> ListCases() {
    // Longer than MAX_PATH, so an entry cut to a path-sized buffer would show in the comparison.
    const std::string long300 = LongName(300, L'L');
    return {
        {"appended after two entries", kRegister, true, REG_MULTI_SZ, Multi(L"a.dll\0b.dll\0\0"), true,
         Multi(L"a.dll\0b.dll\0speedup.dll\0\0"), true},
        {"listed in other letter case: nothing written", kRegister, true, REG_MULTI_SZ,
         Multi(L"a.dll\0SPEEDUP.DLL\0\0\0\0"), true, Multi(L"a.dll\0SPEEDUP.DLL\0\0\0\0"), false},
        {"listed in other letter case: removed", kUnregister, true, REG_MULTI_SZ, Multi(L"a.dll\0SpeedUp.Dll\0\0"),
         true, Multi(L"a.dll\0\0"), false},
        {"full path only: the bare name is added", kRegister, true, REG_MULTI_SZ, Multi(L"C:\\x\\speedup.dll\0\0"),
         true, Multi(L"C:\\x\\speedup.dll\0speedup.dll\0\0"), true},
        {"registered twice: listed once", kRegisterTwice, true, REG_MULTI_SZ, Multi(L"a.dll\0\0"), true,
         Multi(L"a.dll\0speedup.dll\0\0"), true},
        {"empty list of 2 bytes", kRegister, true, REG_MULTI_SZ, kNull, true, Multi(L"speedup.dll\0\0"), true},
        {"empty list of 0 bytes", kRegister, true, REG_MULTI_SZ, std::string(), true, Multi(L"speedup.dll\0\0"), true},
        {"room for the name exactly: 2048 bytes written", kRegister, true, REG_MULTI_SZ,
         LongName(1010, L'a') + kNull + kNull, true, LongName(1010, L'a') + kNull + kName + kNull, true},
        {"one character short of room", kRegister, true, REG_MULTI_SZ, LongName(1011, L'a') + kNull + kNull, false,
         LongName(1011, L'a') + kNull + kNull, false},
        {"only entry removed: one null left", kUnregister, true, REG_MULTI_SZ, Multi(L"speedup.dll\0\0"), true, kNull,
         false},
        {"not listed: nothing removed", kUnregister, true, REG_MULTI_SZ, Multi(L"a.dll\0\0"), false, Multi(L"a.dll\0\0"),
         false},
        {"first of two duplicates removed", kUnregister, true, REG_MULTI_SZ,
         Multi(L"speedup.dll\0a.dll\0speedup.dll\0\0"), true, Multi(L"a.dll\0speedup.dll\0\0"), false},
        {"single-character first entry kept", kRegister, true, REG_MULTI_SZ, Multi(L"a\0b.dll\0\0"), true,
         Multi(L"a\0b.dll\0speedup.dll\0\0"), true},
        {"entry of 300 characters kept whole", kRegister, true, REG_MULTI_SZ, long300 + kNull + Multi(L"b.dll\0\0"),
         true, long300 + kNull + Multi(L"b.dll\0speedup.dll\0\0"), true},
        {"entry of 300 characters kept on removal", kUnregister, true, REG_MULTI_SZ,
         Multi(L"speedup.dll\0") + long300 + kNull + kNull, true, long300 + kNull + kNull, false},
        {"empty entries dropped on rebuild", kRegister, true, REG_MULTI_SZ, Multi(L"a.dll\0\0b.dll\0\0"), true,
         Multi(L"a.dll\0b.dll\0speedup.dll\0\0"), true},
        {"final nulls missing", kRegister, true, REG_MULTI_SZ, Multi(L"a.dll\0b.dll"), true,
         Multi(L"a.dll\0b.dll\0speedup.dll\0\0"), true},
        {"last entry cut by the byte count, removed", kUnregister, true, REG_MULTI_SZ,
         LongName(1012, L'a') + kNull + Bytes(L"speedup.dll"), true, LongName(1012, L'a') + kNull + kNull, false},
        {"2048 bytes without a null: no room", kRegister, true, REG_MULTI_SZ, LongName(1024, L'a'), false,
         LongName(1024, L'a'), false},
        {"absent value", kRegister, false, REG_MULTI_SZ, std::string(), false, std::string(), false},
        {"absent value, removal", kUnregister, false, REG_MULTI_SZ, std::string(), false, std::string(), false},
        {"REG_SZ value", kRegister, true, REG_SZ, Multi(L"a.dll\0"), false, Multi(L"a.dll\0"), false},
        {"REG_SZ value, removal", kUnregister, true, REG_SZ, Multi(L"speedup.dll\0"), false, Multi(L"speedup.dll\0"),
         false},
        {"REG_EXPAND_SZ value", kRegister, true, REG_EXPAND_SZ, Multi(L"a.dll\0\0"), false, Multi(L"a.dll\0\0"), false},
        {"2050 bytes", kRegister, true, REG_MULTI_SZ, Multi(L"a.dll\0") + LongName(1017, L'a') + kNull + kNull, false,
         Multi(L"a.dll\0") + LongName(1017, L'a') + kNull + kNull, false},
        {"2050 bytes, removal", kUnregister, true, REG_MULTI_SZ,
         Multi(L"speedup.dll\0") + LongName(1011, L'a') + kNull + kNull, false,
         Multi(L"speedup.dll\0") + LongName(1011, L'a') + kNull + kNull, false},
        {"odd byte count", kRegister, true, REG_MULTI_SZ, Multi(L"a.dll\0\0") + "x", false, Multi(L"a.dll\0\0") + "x",
         false},
        {"odd byte count, removal", kUnregister, true, REG_MULTI_SZ, Multi(L"speedup.dll\0\0") + "x", false,
         Multi(L"speedup.dll\0\0") + "x", false},
    };
}

void Arrange(const ListCase& c) {
    // Removing the whole tree first keeps a value from the previous case out of this one, which
    // matters most for the rows where the value must be absent.
    DeleteKeyTree(kServiceKey);
    REQUIRE(CreateKey(kListKey));
    if (c.present) REQUIRE(SetExact(kListKey, kListValue, c.stored, c.type));
    // The product key has to exist, since registration does not create it and FirstSpeedup would
    // have nowhere to go. Deleting the value afterwards means that a 1 found later was written by
    // this case's call.
    REQUIRE(CreateKey(kProductKey));
    DeleteValue(kProductKey, kFirstSpeedup);
}

bool Act(const Driver& d, Action action) {
    if (action == kUnregister) return d.unreg();
    // The first result is dropped; the row judges the second call, which finds the name already
    // listed.
    if (action == kRegisterTwice) d.reg();
    return d.reg();
}
}  // namespace

TEST_CASE("the load list after registering and unregistering, byte for byte") {
    RegistryFixture fixture;
    // Checked once up front, so a library that does not load stops the test before the registry is
    // changed.
    REQUIRE(LoadedModule() != nullptr);
    for (const Driver& d : kDrivers) {
        for (const ListCase& c : ListCases()) {
            INFO(std::string(d.name));
            INFO(std::string(c.name));
            Arrange(c);
            CHECK(Act(d, c.action) == c.ok);
            DWORD type = 0;
            std::string after;
            const bool present = QueryValue(kListKey, kListValue, &type, &after);
            // A call must neither create a missing value nor delete a present one. Even removing
            // the only entry leaves a value of one null.
            CHECK(present == c.present);
            if (present) {
                CHECK(type == c.type);
                // The sizes are compared separately so that a failure shows two numbers; the
                // contents sit in extra parentheses because binary text is not readable in a
                // report.
                CHECK(after.size() == c.expected.size());
                CHECK((after == c.expected));
            }
            // The flag is expected only where the name was really added, not when it was already
            // listed, removed or refused.
            CHECK(FirstSpeedupIsOne() == c.firstSpeedup);
        }
    }
}

TEST_CASE("without the service's key the list is not created") {
    RegistryFixture fixture;
    for (const Driver& d : kDrivers) {
        INFO(std::string(d.name));
        DeleteKeyTree(kServiceKey);
        // With the product key in place, a missing FirstSpeedup below shows that the refused call
        // left it alone, not that it had no key to write to.
        REQUIRE(CreateKey(kProductKey));
        DeleteValue(kProductKey, kFirstSpeedup);
        CHECK_FALSE(d.reg());
        CHECK_FALSE(d.unreg());
        DWORD type = 0;
        std::string data;
        // Checked after both calls, so neither of them may have made the key or the value.
        CHECK_FALSE(QueryValue(kListKey, kListValue, &type, &data));
        CHECK_FALSE(FirstSpeedupIsOne());
    }
}

TEST_CASE("without the product key registration succeeds and creates no key") {
    RegistryFixture fixture;
    for (const Driver& d : kDrivers) {
        INFO(std::string(d.name));
        DeleteKeyTree(kServiceKey);
        const std::string stored = Multi(L"a.dll\0\0");
        REQUIRE(SetExact(kListKey, kListValue, stored, REG_MULTI_SZ));
        // Comes last in the setup, so the call meets a valid list but no product key.
        DeleteKeyTree(kProductKey);
        CHECK(d.reg());
        CHECK_FALSE(KeyExists(kProductKey));
        DWORD type = 0;
        std::string after;
        REQUIRE(QueryValue(kListKey, kListValue, &type, &after));
        // The name is added all the same; only the FirstSpeedup mark has no place to go.
        CHECK((after == Multi(L"a.dll\0speedup.dll\0\0")));
        CHECK(d.unreg());
        REQUIRE(QueryValue(kListKey, kListValue, &type, &after));
        // The round trip gives back the same bytes because the stored list was already in the
        // rebuilt form, one null after each entry and one to close. A list with empty entries or
        // missing nulls would come back normalized.
        CHECK((after == stored));
    }
}
