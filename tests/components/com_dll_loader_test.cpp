/*
 * Drives CQORUseComDll_v2 with DLLs from the test program's folder and judges it by its results,
 * its m_hDll and whether Windows still has the DLL mapped. Load and Unload move the loader between
 * empty and loaded; CreateInstance then asks the DLL's DllGetCLSID for the class and its
 * DllGetClassObject for the object. The double DLL reports those calls, and its own unloading, to
 * a DoubleFixture, so the fixture has to be built before the loader and outlive it.
 */
#include <doctest/doctest.h>

#include "common/hresults.h"
#include "common/interface_ids.h"
#include "components/com_dll_loader.h"
#include "components/mox_checker_list.h"
#include "double_fixture.h"
#include "test_support.h"

using namespace testing_support;

namespace {
bool IsLoaded(const std::wstring& path) { return GetModuleHandleW(path.c_str()) != nullptr; }
const std::wstring kDouble = BinPath(L"mox_double.dll");
}  // namespace

TEST_CASE("loading moves the loader between empty and loaded") {
    // Declared outside the inner block so that it still records when the loader's destructor
    // unloads the DLL.
    DoubleFixture fx;
    {
        CQORUseComDll_v2 loader;
        CHECK(loader.Load(nullptr) == hr::kFail);
        CHECK(loader.Load(BinPath(L"missing_component.dll").c_str()) == hr::kFail);
        CHECK(loader.m_hDll == nullptr);
        CHECK(loader.Unload() == hr::kInvalidArg);

        REQUIRE(loader.Load(kDouble.c_str()) == hr::kOk);
        HMODULE first = loader.m_hDll;
        // This DLL loads without trouble in the next test case, so the refusal here comes from the
        // loader being occupied. The first module must stay in place.
        CHECK(loader.Load(BinPath(L"no_export_double.dll").c_str()) == hr::kFail);
        CHECK(loader.m_hDll == first);
        CHECK_FALSE(IsLoaded(BinPath(L"no_export_double.dll")));

        IMoxCheckerList* list = nullptr;
        REQUIRE(loader.CreateInstance(L"MoxCheckerList.1", &IID_IMoxCheckerList, reinterpret_cast<void**>(&list)) ==
                hr::kOk);
        // The object's code lives in the DLL, so it has to be released before Unload.
        list->Release();

        CHECK(loader.Unload() == hr::kOk);
        CHECK(loader.m_hDll == nullptr);
        CHECK_FALSE(IsLoaded(kDouble));
        CHECK(loader.Unload() == hr::kInvalidArg);

        REQUIRE(loader.Load(kDouble.c_str()) == hr::kOk);
        // Drops the calls of both earlier rounds, which leaves the destructor's unloading as the
        // single entry checked below.
        fx.Clear();
    }
    // Destroying a loaded loader frees the DLL.
    CHECK_FALSE(IsLoaded(kDouble));
    REQUIRE(fx.calls().size() == 1);
    CHECK(fx.calls()[0] == L"~module");
}

TEST_CASE("CreateInstance checks its arguments and the exports in order") {
    DoubleFixture fx;
    CQORUseComDll_v2 loader;
    void* object = nullptr;
    // Nothing is loaded yet, so kPointer here shows that the ProgID is checked before the module.
    CHECK(loader.CreateInstance(nullptr, &IID_IMoxCheckerList, &object) == hr::kPointer);
    CHECK(loader.CreateInstance(L"MoxCheckerList.1", &IID_IMoxCheckerList, &object) == hr::kInvalidArg);

    SUBCASE("a DLL without the exports") {
        REQUIRE(loader.Load(BinPath(L"no_export_double.dll").c_str()) == hr::kOk);
        CHECK(loader.CreateInstance(L"MoxCheckerList.1", &IID_IMoxCheckerList, &object) == hr::kErrorInDll);
        CHECK(loader.CreateInstance(nullptr, &IID_IMoxCheckerList, &object) == hr::kPointer);
    }
    SUBCASE("an unknown ProgID: the resolver's result, no object asked for") {
        REQUIRE(loader.Load(kDouble.c_str()) == hr::kOk);
        CHECK(loader.CreateInstance(L"NoSuch.1", &IID_IMoxCheckerList, &object) == REGDB_E_CLASSNOTREG);
        CHECK(fx.calls() == std::vector<std::wstring>{L"DllGetCLSID NoSuch.1"});
    }
    SUBCASE("a null out pointer is found only after the ProgID was resolved") {
        REQUIRE(loader.Load(kDouble.c_str()) == hr::kOk);
        CHECK(loader.CreateInstance(L"MoxCheckerList.1", &IID_IMoxCheckerList, nullptr) == hr::kPointer);
        CHECK(fx.calls() == std::vector<std::wstring>{L"DllGetCLSID MoxCheckerList.1"});
    }
    SUBCASE("the object export's failure is handed back unchanged") {
        REQUIRE(loader.Load(kDouble.c_str()) == hr::kOk);
        // DllGetCLSID is call 1 and succeeds; DllGetClassObject is call 2 and answers with
        // failResult.
        fx.control().failAt = 2;
        fx.control().failResult = static_cast<HRESULT>(0x80041234L);
        CHECK(loader.CreateInstance(L"MoxCheckerList.1", &IID_IMoxCheckerList, &object) ==
              static_cast<HRESULT>(0x80041234L));
        CHECK(fx.calls() ==
              std::vector<std::wstring>{L"DllGetCLSID MoxCheckerList.1", L"DllGetClassObject list"});
    }
    SUBCASE("the interface identifier goes through unexamined") {
        REQUIRE(loader.Load(kDouble.c_str()) == hr::kOk);
        CHECK(loader.CreateInstance(L"MoxCheckerList.1", &IID_IMoxIpc, &object) == CLASS_E_CLASSNOTAVAILABLE);
        CHECK(fx.calls() ==
              std::vector<std::wstring>{L"DllGetCLSID MoxCheckerList.1", L"DllGetClassObject unknown"});
    }
    // doctest runs the case anew for each subcase, and each of them leaves a DLL loaded for this
    // Unload.
    CHECK(loader.Unload() == hr::kOk);
}
