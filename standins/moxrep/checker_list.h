#pragma once
// The stand-in "MoxCheckerList.1": CheckFile queues the request and returns;
// the list's own worker thread answers queued requests through the
// registered callback; Flush answers what is due on the caller's thread.
// The rules may hold answers back: "late N" until N more have been submitted,
// "delay MS" and "burst N" until a Flush (the worker then answers nothing).
// What is still held at the last Release is dropped. The last Release stops
// and joins the worker before anything is freed, so no callback runs after
// it; the object's end writes its counts to the events file.
#include <windows.h>

#include <deque>
#include <string>

#include "com_object.h"
#include "events_file.h"
#include "product_ids.h"
#include "product_interfaces.h"
#include "verdict_source.h"

class CheckerList : public ComObject<product::IMoxCheckerList, product::IID_IMoxCheckerList> {
public:
    CheckerList(const std::wstring& rulesFile, const std::wstring& eventsFile);

    HRESULT STDMETHODCALLTYPE Init() override;
    HRESULT STDMETHODCALLTYPE SetParam(const wchar_t* name, const wchar_t* value) override;
    HRESULT STDMETHODCALLTYPE SetCallback(product::IMoxOnlineCheckerCallBack4* callback) override;
    HRESULT STDMETHODCALLTYPE CheckFile(const wchar_t* path, const BYTE* digest, ULONG zero1, ULONG zero2) override;
    HRESULT STDMETHODCALLTYPE Flush() override;
    HRESULT STDMETHODCALLTYPE AddChecker(ULONG kind, const wchar_t* dllPath, const wchar_t* progId) override;
    HRESULT STDMETHODCALLTYPE AddWriter(ULONG kind, const wchar_t* dllPath, const wchar_t* progId) override;
    HRESULT STDMETHODCALLTYPE Commit() override;

private:
    struct Request {
        std::wstring path;
        BYTE digest[16];
        LONG submitted;     // requests submitted before and with it
        DWORD submittedAt;  // GetTickCount
    };
    struct DueAnswers {
        LONG through;  // the submission number of the last one due
        LONG count;
    };
    ~CheckerList() override;
    void LastRelease() override;
    static unsigned __stdcall WorkerMain(void* self);
    void WorkerLoop();
    DueAnswers Due(bool atFlush);
    bool AnswerDue(bool atFlush);       // false when nothing was answered
    bool AnswerOne(LONG through);       // false when no request up to that number is queued
    std::wstring AnsweredPath(const std::wstring& path) const;

    CRITICAL_SECTION m_lock;
    std::deque<Request> m_queue;
    LONG m_nSubmitted;
    LONG m_nAnswered;
    LONG m_nDropped;
    product::IMoxOnlineCheckerCallBack4* m_pCallback;
    std::wstring m_rulesFile;
    VerdictSource m_verdicts;
    EventsFile m_events;
    HANDLE m_hWake;
    HANDLE m_hWorker;
    HMODULE m_hPin;
    DWORD m_dwWorkerId;
    volatile LONG m_bStopping;
    volatile LONG m_bFreeOnWorkerExit;
    int m_nCheckers;
    int m_nWriters;
};
