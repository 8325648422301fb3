#pragma once
// WRP_CCheckerForPelion: loads the checker module, creates and configures the
// checker list and the local MD5 writer, and forwards checks, flushes and
// commits. Callers hold the speed core's mutex around CheckFile/Flush/Commit.
#include <windows.h>

#include "components/com_dll_loader.h"
#include "components/mox_checker_callback.h"

struct IMoxCheckerList;
struct IMoxLocalMD5Writer;

class WRP_CCheckerForPelion : public S_MoxOnlineCheckerCallBackDef, public S_MoxOnlineCheckerDef {
public:
    WRP_CCheckerForPelion();
    virtual ~WRP_CCheckerForPelion();
    WRP_CCheckerForPelion(const WRP_CCheckerForPelion&) = delete;
    WRP_CCheckerForPelion& operator=(const WRP_CCheckerForPelion&) = delete;

    HRESULT Init(IMoxOnlineCheckerCallBack4* callback, const wchar_t* checkerDll, const wchar_t* cacheFile);
    HRESULT Uninit();
    HRESULT CheckFile(const wchar_t* path, const BYTE* digest16);
    HRESULT Flush();
    HRESULT Commit();

    CQORUseComDll_v2 m_ComDll;
    wchar_t* m_strCheckerDll;
    IMoxCheckerList* m_pCheckerList;
    IMoxLocalMD5Writer* m_pMd5Writer;
    int m_bInit;

private:
    HRESULT FailInit();  // undoes a half-done Init
};
