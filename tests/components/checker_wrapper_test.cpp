/*
 * Drives WRP_CCheckerForPelion against a test double DLL that logs each call it receives and can
 * be told to fail the n-th one. InitCalls holds the exact sequence a successful Init produces, and
 * the tests compare the log with it, with a prefix of it, or with the few calls made after Clear.
 * Teardown shows up in the same log as ~list, ~writer and ~module. The state of a wrapper decides
 * its error: calls before a successful Init give kHandle, calls after Uninit give kPointer.
 */
#include <doctest/doctest.h>

#include "common/hresults.h"
#include "components/checker_wrapper.h"
#include "double_fixture.h"
#include "null_callback.h"
#include "test_support.h"

using namespace testing_support;

namespace {
const std::wstring kDll = BinPath(L"mox_double.dll");
const std::wstring kCache = L"C:\\cache dir\\speedup.cache";

// The list and the writer receive the same eight settings in the same order; just the prefix in
// the log differs.
std::vector<std::wstring> CacheSettings(const wchar_t* object) {
    const wchar_t* settings[] = {
        L"md5_cache_file=C:\\cache dir\\speedup.cache", L"md5_cache_period_virus=259200",
        L"md5_cache_period_no_exist=1800",             L"md5_cache_period_pending=3600",
        L"md5_cache_period_normal=604800",             L"md5_cache_period_doubtful=10800",
        L"md5_cache_period_auto_scan_safe=172800",     L"md5_enable_cache=1",
    };
    std::vector<std::wstring> lines;
    for (const wchar_t* setting : settings) lines.push_back(std::wstring(object) + L".SetParam " + setting);
    return lines;
}

// Every call a successful Init makes, in order.
std::vector<std::wstring> InitCalls() {
    std::vector<std::wstring> calls = {
        L"DllGetCLSID MoxCheckerList.1",
        L"DllGetClassObject list",
        L"DllGetCLSID MoxLocalMD5Writer.1",
        L"DllGetClassObject writer",
        L"list.Init",
        L"list.SetCallback set",
        L"list.AddChecker 100 " + kDll + L" MoxLocalMD5Checker.1",
        L"list.AddChecker 150 " + kDll + L" MoxOnlineChecker.1",
        L"list.AddWriter 150 " + kDll + L" MoxLocalMD5Writer.1",
        L"list.SetParam time_out=5000",
        L"list.SetParam priority=1",
        L"list.SetParam module_id=8",
    };
    for (const std::wstring& line : CacheSettings(L"list")) calls.push_back(line);
    // The writer is initialised after the list is fully configured, although its object was
    // created before list.Init.
    calls.push_back(L"writer.Init");
    for (const std::wstring& line : CacheSettings(L"writer")) calls.push_back(line);
    return calls;
}

// GetModuleHandleW takes no reference, so asking does not keep the module loaded.
bool IsLoaded() { return GetModuleHandleW(kDll.c_str()) != nullptr; }

// Members are destroyed in reverse order: the wrapper goes first, while the callback and the
// double it may still use exist.
struct WrapperFixture {
    DoubleFixture doubles;
    NullCallback callback;
    WRP_CCheckerForPelion wrapper;
    HRESULT Init() { return wrapper.Init(&callback, kDll.c_str(), kCache.c_str()); }
};
}  // namespace

TEST_CASE("Init configures the checker list and the writer in order, and Uninit releases both") {
    WrapperFixture fx;
    REQUIRE(fx.Init() == hr::kOk);
    CHECK(fx.doubles.calls() == InitCalls());
    CHECK(fx.wrapper.m_bInit == 1);
    CHECK(IsLoaded());

    fx.doubles.Clear();
    CHECK(fx.Init() == hr::kPointer);  // the running configuration is left alone
    CHECK(fx.doubles.calls().empty());

    CHECK(fx.wrapper.Uninit() == hr::kOk);
    // The objects must go before the module, since their Release runs code inside it.
    CHECK(fx.doubles.calls() == std::vector<std::wstring>{L"~list", L"~writer", L"~module"});
    CHECK(fx.wrapper.m_pCheckerList == nullptr);
    CHECK(fx.wrapper.m_pMd5Writer == nullptr);
    CHECK(fx.wrapper.m_ComDll.m_hDll == nullptr);
    CHECK(fx.wrapper.Flush() == hr::kPointer);
    CHECK(fx.wrapper.Commit() == hr::kPointer);
    const BYTE digest[16] = {};
    CHECK(fx.wrapper.CheckFile(L"C:\\a.exe", digest) == hr::kPointer);
}

// Failing each call in turn: every failure but module_id's gives E_FAIL,
// nothing after it is called, and both objects and the module are gone.
TEST_CASE("a failing call at any step of Init undoes everything") {
    const std::vector<std::wstring> expected = InitCalls();
    // Counts from 1 like failAt, so expected[failing - 1] is the step that fails. A new fixture
    // each round starts with an empty log and an unused wrapper.
    for (size_t failing = 1; failing <= expected.size(); ++failing) {
        const std::wstring& step = expected[failing - 1];
        CAPTURE(std::string(step.begin(), step.end()));
        WrapperFixture fx;
        fx.doubles.control().failAt = static_cast<LONG>(failing);
        // Differs from E_FAIL on purpose: the check for kFail below shows that Init does not pass
        // the component's code on.
        fx.doubles.control().failResult = static_cast<HRESULT>(0x80070005L);
        const HRESULT result = fx.Init();
        // The one step whose failure Init ignores: all later calls are still made and the result
        // is kOk.
        if (step == L"list.SetParam module_id=8") {
            CHECK(result == hr::kOk);
            CHECK(fx.doubles.calls() == expected);
            continue;
        }
        CHECK(result == hr::kFail);
        // The failing call is logged as well, so the prefix includes it.
        std::vector<std::wstring> calls(expected.begin(), expected.begin() + failing);
        // Call 2 creates the list and call 4 the writer, so each can be released only if a later
        // call fails. With failing = 4 the log is the first four calls, then ~list and ~module.
        if (failing >= 3) calls.push_back(L"~list");
        if (failing >= 5) calls.push_back(L"~writer");
        calls.push_back(L"~module");
        CHECK_MESSAGE(fx.doubles.calls() == calls, fx.doubles.Dump());
        CHECK(fx.wrapper.m_pCheckerList == nullptr);
        CHECK(fx.wrapper.m_pMd5Writer == nullptr);
        CHECK(fx.wrapper.m_ComDll.m_hDll == nullptr);
        CHECK(fx.wrapper.m_bInit == 0);
        CHECK_FALSE(IsLoaded());
        CHECK(fx.wrapper.Flush() == hr::kHandle);
    }
}

TEST_CASE("Init refuses null arguments and a missing module") {
    WrapperFixture fx;
    CHECK(fx.wrapper.Init(nullptr, kDll.c_str(), kCache.c_str()) == hr::kInvalidArg);
    CHECK(fx.wrapper.Init(&fx.callback, nullptr, kCache.c_str()) == hr::kInvalidArg);
    CHECK(fx.wrapper.Init(&fx.callback, kDll.c_str(), nullptr) == hr::kInvalidArg);
    // Null arguments are refused before the module is loaded, so there is nothing to undo.
    CHECK_FALSE(IsLoaded());

    const std::wstring missing = BinPath(L"no_such_dir\\MOXRep.DLL");
    CHECK(fx.wrapper.Init(&fx.callback, missing.c_str(), kCache.c_str()) == hr::kFail);
    // The path is kept although loading failed; the pointers and the module handle stay null.
    CHECK(fx.wrapper.m_strCheckerDll == missing);
    CHECK(fx.wrapper.m_pCheckerList == nullptr);
    CHECK(fx.wrapper.m_ComDll.m_hDll == nullptr);
    const BYTE digest[16] = {};
    CHECK(fx.wrapper.CheckFile(L"C:\\a.exe", digest) == hr::kHandle);
    CHECK(fx.doubles.calls().empty());

    // A later Init may succeed.
    CHECK(fx.Init() == hr::kOk);
    fx.wrapper.Uninit();
}

TEST_CASE("CheckFile, Flush and Commit forward to the checker list and hand its result back") {
    WrapperFixture fx;
    const BYTE digest[16] = {1, 2, 3};
    CHECK(fx.wrapper.CheckFile(L"C:\\a.exe", digest) == hr::kHandle);
    CHECK(fx.wrapper.Flush() == hr::kHandle);
    CHECK(fx.wrapper.Commit() == hr::kHandle);
    REQUIRE(fx.Init() == hr::kOk);
    fx.doubles.Clear();

    // The wrapper refuses the null path itself; the empty log shows that the list was never asked.
    CHECK(fx.wrapper.CheckFile(nullptr, digest) == hr::kInvalidArg);
    CHECK(fx.doubles.calls().empty());

    // Counting starts again after Clear, and the refused call did not reach the double: CheckFile
    // is call 1, Flush call 2, Commit call 3.
    fx.doubles.control().failAt = 2;
    fx.doubles.control().failResult = static_cast<HRESULT>(0x80041234L);
    CHECK(fx.wrapper.CheckFile(L"C:\\a.exe", digest) == hr::kOk);
    // Unlike Init, the forwarding methods return the list's own code unchanged, and the failed
    // Flush does not stop the Commit after it.
    CHECK(fx.wrapper.Flush() == static_cast<HRESULT>(0x80041234L));
    CHECK(fx.wrapper.Commit() == hr::kOk);
    // The two zeros are the last two arguments of the list's CheckFile, which the wrapper fills in
    // itself.
    CHECK(fx.doubles.calls() == std::vector<std::wstring>{L"list.CheckFile C:\\a.exe 0 0", L"list.Flush",
                                                          L"list.Commit"});
    fx.wrapper.Uninit();
}
