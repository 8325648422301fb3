/*
 * Brings the checker component up in one fixed sequence: copy the DLL path, load the DLL, create
 * the list and the writer from it, attach the callback and the checkers, then send both objects
 * the same cache settings. From the load onwards a failed required step goes through FailInit,
 * which drops the objects and the DLL so that Init can be tried again. CheckFile, Flush and Commit
 * test the state and hand the call to the list, whose result they return. The objects' code lives
 * in the DLL, so they have to be released before it is unloaded.
 */
#include "components/checker_wrapper.h"

#include <new>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "common/bounded_string.h"
#include "common/close_and_clear.h"
#include "common/hresults.h"
#include "common/interface_ids.h"
#include "components/mox_checker_list.h"

namespace {
constexpr size_t kValueChars = 512;

// Folds days, hours and minutes into seconds: (0, 0, 30) gives 1800, (0, 3, 0) gives 10800, and
// (7, 0, 0) gives 7 * 24 * 60 * 60 = 604800.
constexpr long long PeriodSeconds(long long days, long long hours, long long minutes) {
    return ((days * 24 + hours) * 60 + minutes) * 60;
}

struct CachePeriod {
    const wchar_t* name;
    long long seconds;
};

constexpr CachePeriod kCachePeriods[] = {
    {L"md5_cache_period_virus", PeriodSeconds(3, 0, 0)},
    {L"md5_cache_period_no_exist", PeriodSeconds(0, 0, 30)},
    {L"md5_cache_period_pending", PeriodSeconds(0, 1, 0)},
    {L"md5_cache_period_normal", PeriodSeconds(7, 0, 0)},
    {L"md5_cache_period_doubtful", PeriodSeconds(0, 3, 0)},
    {L"md5_cache_period_auto_scan_safe", PeriodSeconds(2, 0, 0)},
};

// The checker list and the writer take the same eight cache settings; both
// offer SetParam in the same slot.
template <typename Target>
HRESULT SendCacheSettings(Target* target, const wchar_t* cacheFile) {
    if (target == nullptr) return hr::kHandle;
    wchar_t value[kValueChars];
    memset(value, 0, sizeof(value));
    HRESULT result = target->SetParam(L"md5_cache_file", cacheFile);
    if (FAILED(result)) return result;
    for (const CachePeriod& period : kCachePeriods) {
        // The seconds travel as decimal text, so three days arrive as "259200". The buffer is
        // reused for each period, so the text holds only until the next round.
        if (FormatBounded(value, kValueChars - 1, L"%I64d", period.seconds) != hr::kOk) return hr::kInvalidArg;
        result = target->SetParam(period.name, value);
        if (FAILED(result)) return result;
    }
    result = target->SetParam(L"md5_enable_cache", L"1");
    // Any success code, S_FALSE included, is folded into kOk; a failure code is passed on
    // unchanged.
    return FAILED(result) ? result : hr::kOk;
}

// The count includes the terminator, so "abc" copies 4 characters. text must not be null; the
// result is null when memory runs out, and the caller frees it with delete[].
wchar_t* DuplicateText(const wchar_t* text) {
    const size_t chars = wcslen(text) + 1;
    wchar_t* copy = new (std::nothrow) wchar_t[chars];
    if (copy != nullptr) memcpy(copy, text, chars * sizeof(wchar_t));
    return copy;
}

// The slot receives the object only when the creation succeeded: what a
// failing DllGetClassObject leaves in its out pointer is not an object.
template <typename Interface>
HRESULT CreateInto(CQORUseComDll_v2* dll, const wchar_t* progId, const GUID* iid, Interface** slot) {
    void* created = nullptr;
    const HRESULT result = dll->CreateInstance(progId, iid, &created);
    // The cast from void* is unchecked, so iid must name the same interface as the slot's type. A
    // null object under a success code is stored too; Init tests for that after both creations.
    if (SUCCEEDED(result)) *slot = static_cast<Interface*>(created);
    return result;
}
}  // namespace

WRP_CCheckerForPelion::WRP_CCheckerForPelion()
    : m_strCheckerDll(nullptr), m_pCheckerList(nullptr), m_pMd5Writer(nullptr), m_bInit(0) {}

// The interfaces go first: m_ComDll is a member, so its destructor, which frees the DLL, runs only
// after this body.
WRP_CCheckerForPelion::~WRP_CCheckerForPelion() {
    ReleaseAndClear(&m_pMd5Writer);
    ReleaseAndClear(&m_pCheckerList);
    delete[] m_strCheckerDll;
    m_strCheckerDll = nullptr;
}

// Refuses with kPointer while a checker list is held, and with kInvalidArg when an argument is
// null; neither case changes any state. The callback is handed to the list, not kept in a field
// here.
HRESULT WRP_CCheckerForPelion::Init(IMoxOnlineCheckerCallBack4* callback, const wchar_t* checkerDll,
                                    const wchar_t* cacheFile) {
    if (m_pCheckerList != nullptr) return hr::kPointer;
    if (cacheFile == nullptr || checkerDll == nullptr || callback == nullptr) return hr::kInvalidArg;

    wchar_t value[kValueChars];
    memset(value, 0, sizeof(value));

    // The new copy is made before the old one is freed: a failed allocation leaves the old path in
    // place, and checkerDll may even be m_strCheckerDll itself.
    wchar_t* copy = DuplicateText(checkerDll);
    if (copy == nullptr) return hr::kFail;
    delete[] m_strCheckerDll;
    m_strCheckerDll = copy;

    HRESULT result = m_ComDll.Load(m_strCheckerDll);
    if (FAILED(result)) return FailInit();
    ReleaseAndClear(&m_pCheckerList);
    ReleaseAndClear(&m_pMd5Writer);
    result = CreateInto(&m_ComDll, L"MoxCheckerList.1", &IID_IMoxCheckerList, &m_pCheckerList);
    if (FAILED(result)) return FailInit();
    result = CreateInto(&m_ComDll, L"MoxLocalMD5Writer.1", &IID_IMoxLocalMD5Writer, &m_pMd5Writer);
    if (FAILED(result)) return FailInit();
    // A component that claims success without an object is a failed creation.
    if (m_pCheckerList == nullptr || m_pMd5Writer == nullptr) return FailInit();

    result = m_pCheckerList->Init();
    if (FAILED(result)) return FailInit();
    result = m_pCheckerList->SetCallback(callback);
    if (FAILED(result)) return FailInit();
    // Checkers and writer are named to the list by DLL path and ProgID, not passed as objects.
    // m_pMd5Writer is therefore initialised and configured on its own further down.
    result = m_pCheckerList->AddChecker(100, m_strCheckerDll, L"MoxLocalMD5Checker.1");
    if (FAILED(result)) return FailInit();
    result = m_pCheckerList->AddChecker(150, m_strCheckerDll, L"MoxOnlineChecker.1");
    if (FAILED(result)) return FailInit();
    result = m_pCheckerList->AddWriter(150, m_strCheckerDll, L"MoxLocalMD5Writer.1");
    if (FAILED(result)) return FailInit();

    // _ultow writes the digits into value and returns it, so each call overwrites the text of the
    // one before.
    result = m_pCheckerList->SetParam(L"time_out", _ultow(5000, value, 10));
    if (FAILED(result)) return FailInit();
    result = m_pCheckerList->SetParam(L"priority", _ultow(1, value, 10));
    if (FAILED(result)) return FailInit();
    // An older checker list does not know module_id; it works without it.
    m_pCheckerList->SetParam(L"module_id", _ultow(8, value, 10));

    result = SendCacheSettings(m_pCheckerList, cacheFile);
    if (FAILED(result)) return FailInit();
    result = m_pMd5Writer->Init();
    if (FAILED(result)) return FailInit();
    result = SendCacheSettings(m_pMd5Writer, cacheFile);
    if (FAILED(result)) return FailInit();

    // Set only after every required step succeeded; on a fresh object CheckFile, Flush and Commit
    // answer kHandle until then.
    m_bInit = 1;
    return hr::kOk;
}

// Every failure of Init is reported as E_FAIL, whatever the component said.
HRESULT WRP_CCheckerForPelion::FailInit() {
    // Releasing runs code inside the DLL, so both objects go before Unload. m_strCheckerDll stays
    // until the next Init replaces it or the destructor frees it.
    ReleaseAndClear(&m_pCheckerList);
    ReleaseAndClear(&m_pMd5Writer);
    m_ComDll.Unload();
    return hr::kFail;
}

HRESULT WRP_CCheckerForPelion::Uninit() {
    m_bInit = 1;
    ReleaseAndClear(&m_pCheckerList);
    ReleaseAndClear(&m_pMd5Writer);
    if (m_ComDll.m_hDll != nullptr) m_ComDll.Unload();
    return hr::kOk;
}

// digest16 is not tested here and reaches the list as given, null included. The return value is
// the list's answer to the request; verdicts arrive through the callback given to Init.
HRESULT WRP_CCheckerForPelion::CheckFile(const wchar_t* path, const BYTE* digest16) {
    if (m_bInit == 0) return hr::kHandle;
    if (m_pCheckerList == nullptr) return hr::kPointer;
    if (path == nullptr) return hr::kInvalidArg;
    return m_pCheckerList->CheckFile(path, digest16, 0, 0);
}

HRESULT WRP_CCheckerForPelion::Flush() {
    if (m_bInit == 0) return hr::kHandle;
    if (m_pCheckerList == nullptr) return hr::kPointer;
    return m_pCheckerList->Flush();
}

HRESULT WRP_CCheckerForPelion::Commit() {
    if (m_bInit == 0) return hr::kHandle;
    if (m_pCheckerList == nullptr) return hr::kPointer;
    return m_pCheckerList->Commit();
}
