/*
 * Checks the COM surface of speedup.dll from the caller's side: which interface ids the class
 * factory export accepts, the result codes, and the reference count after each step. Most cases
 * load the real DLL, look up an export by name, obtain an object through DllGetClassObject and
 * release it before the DLL is freed. One case builds the core directly instead, because it needs
 * the class's own Callback(). Counts are read from the return values of AddRef and Release, so the
 * order of calls within a case matters.
 */
#include <doctest/doctest.h>

#include "common/hresults.h"
#include "core/speedup_core.h"
#include "schedule/speedup_policy.h"
#include "shell/qor_service_event.h"
#include "test_support.h"
#include "../../standins/common/product_ids.h"

using namespace testing_support;

namespace {
const GUID kNullGuid = {};
const GUID kIUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using NoArgFn = HRESULT(STDAPICALLTYPE*)();
using InstallFn = HRESULT(STDAPICALLTYPE*)(BOOL, const wchar_t*);

// Keeps the DLL loaded for one test case. Objects obtained from it must be released before this
// goes out of scope, since their code lives in the DLL.
struct Module {
    HMODULE dll = LoadLibraryW(BinPath(L"speedup.dll").c_str());
    ~Module() {
        if (dll) FreeLibrary(dll);
    }
    template <typename Fn>
    Fn Get(const char* name) const {
        // The step through void* avoids a direct cast between unrelated function pointer types. A
        // missing export comes back as null.
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
    }
};
}  // namespace

TEST_CASE("DllGetClassObject hands out a new object per request") {
    Module m;
    REQUIRE(m.dll != nullptr);
    auto get = m.Get<GetClassObjectFn>("DllGetClassObject");
    REQUIRE(reinterpret_cast<void*>(get) != nullptr);

    // doctest runs the whole case again for each subcase, so each one starts with its own Module.
    SUBCASE("service event object for any class id, count 1") {
        void* a = nullptr;
        void* b = nullptr;
        CHECK(get(kNullGuid, product::IID_IQorServiceEvent, &a) == hr::kOk);
        CHECK(get(product::IID_ISpeedup, product::IID_IQorServiceEvent, &b) == hr::kOk);
        REQUIRE(a != nullptr);
        // Both objects are still alive here, so different addresses prove that no shared instance
        // was handed out.
        CHECK(a != b);
        CHECK(static_cast<IQorServiceEvent*>(a)->Release() == 0);
        CHECK(static_cast<IQorServiceEvent*>(b)->Release() == 0);
    }
    SUBCASE("speed core with count 1") {
        void* p = nullptr;
        CHECK(get(kNullGuid, product::IID_ISpeedup, &p) == hr::kOk);
        IUnknown* core = static_cast<IUnknown*>(p);
        CHECK(core->AddRef() == 2);
        CHECK(core->Release() == 1);
        CHECK(core->Release() == 0);
    }
    SUBCASE("IUnknown and unknown ids: E_NOINTERFACE, out pointer unchanged") {
        // A recognisable non-null value, never dereferenced: it shows that a refused request
        // neither stores an object nor clears the pointer.
        void* p = reinterpret_cast<void*>(0x1234);
        CHECK(get(kNullGuid, kIUnknown, &p) == hr::kNoInterface);
        CHECK(p == reinterpret_cast<void*>(0x1234));
        CHECK(get(kNullGuid, product::IID_IMoxIpc, &p) == hr::kNoInterface);
        CHECK(p == reinterpret_cast<void*>(0x1234));
    }
    SUBCASE("null out pointer: E_INVALIDARG") {
        CHECK(get(kNullGuid, product::IID_ISpeedup, nullptr) == hr::kInvalidArg);
        CHECK(get(kNullGuid, product::IID_IQorServiceEvent, nullptr) == hr::kInvalidArg);
    }
}

TEST_CASE("QueryInterface answers with the codes each object gives") {
    Module m;
    auto get = m.Get<GetClassObjectFn>("DllGetClassObject");
    void* p = nullptr;
    REQUIRE(get(kNullGuid, product::IID_IQorServiceEvent, &p) == hr::kOk);
    IQorServiceEvent* service = static_cast<IQorServiceEvent*>(p);
    void* q = reinterpret_cast<void*>(0x55);
    CHECK(service->QueryInterface(kIUnknown, &q) == hr::kNoInterface);
    CHECK(service->QueryInterface(product::IID_ISpeedup, &q) == hr::kNoInterface);
    CHECK(q == reinterpret_cast<void*>(0x55));
    CHECK(service->QueryInterface(product::IID_IQorServiceEvent, nullptr) == hr::kInvalidArg);
    CHECK(service->QueryInterface(product::IID_IQorServiceEvent, &q) == hr::kOk);
    CHECK(q == service);
    // Creation gave one reference and the successful query a second, so the releases give 1, then
    // 0. The refused queries must have added none.
    CHECK(service->Release() == 1);
    CHECK(service->Release() == 0);

    REQUIRE(get(kNullGuid, product::IID_ISpeedup, &p) == hr::kOk);
    IUnknown* core = static_cast<IUnknown*>(p);
    q = reinterpret_cast<void*>(0x55);
    // The core refuses an unknown id with a different code from the service event object above, so
    // the two must not be unified.
    CHECK(core->QueryInterface(kIUnknown, &q) == hr::kFail);
    CHECK(core->QueryInterface(product::IID_IQorServiceEvent, &q) == hr::kFail);
    CHECK(q == reinterpret_cast<void*>(0x55));
    CHECK(core->QueryInterface(product::IID_ISpeedup, nullptr) == hr::kInvalidArg);
    CHECK(core->Release() == 0);
}

// Trace of the count: the two queries bring it to 2, AddRef through the callback to 3, then
// releases through alternating pointers give 2, 1 and 0. There is no delete, as the last Release
// ends the test's ownership.
TEST_CASE("the core's callback pointer shares the primary pointer's count") {
    CSpeedup* core = new CSpeedup(&CSpeedupPolicy::Instance()->m_dwIoIdle);
    void* p = nullptr;
    REQUIRE(core->QueryInterface(product::IID_ISpeedup, &p) == hr::kOk);
    IMoxOnlineCheckerCallBack4* callback = core->Callback();
    CHECK(static_cast<void*>(callback) != p);
    void* q = nullptr;
    CHECK(callback->QueryInterface(product::IID_ISpeedup, &q) == hr::kOk);
    CHECK(q == p);
    CHECK(callback->AddRef() == 3);
    CHECK(static_cast<IUnknown*>(p)->Release() == 2);
    CHECK(callback->Release() == 1);
    CHECK(static_cast<IUnknown*>(p)->Release() == 0);
}

TEST_CASE("DllCanUnloadNow and DllInstall always answer S_OK") {
    Module m;
    void* p = nullptr;
    REQUIRE(m.Get<GetClassObjectFn>("DllGetClassObject")(kNullGuid, product::IID_ISpeedup, &p) == hr::kOk);
    // A core object is still held at this point, so the answer does not depend on outstanding
    // objects.
    CHECK(m.Get<NoArgFn>("DllCanUnloadNow")() == hr::kOk);
    CHECK(m.Get<InstallFn>("DllInstall")(TRUE, L"anything") == hr::kOk);
    CHECK(m.Get<InstallFn>("DllInstall")(FALSE, nullptr) == hr::kOk);
    static_cast<IUnknown*>(p)->Release();
}

TEST_CASE("GetName copies the display name and refuses a null buffer") {
    Module m;
    void* p = nullptr;
    REQUIRE(m.Get<GetClassObjectFn>("DllGetClassObject")(kNullGuid, product::IID_IQorServiceEvent, &p) == hr::kOk);
    IQorServiceEvent* service = static_cast<IQorServiceEvent*>(p);
    wchar_t name[32];
    // The filler makes writes past the end visible: "Speedup" takes indexes 0 to 6 and its
    // terminator index 7, so index 8 must still hold '#'.
    wmemset(name, L'#', 32);
    CHECK(service->GetName(nullptr) == hr::kInvalidArg);
    CHECK(service->GetName(name) == hr::kOk);
    CHECK(std::wstring(name) == L"Speedup");
    CHECK(name[8] == L'#');
    service->Release();
}
