// TEST-ONLY STUB, linked only while src/schedule/work_thread.cpp does not exist
// (see this folder's CMakeLists.txt); it goes once the real work thread lands.
// It keeps the lifecycle's contract with BeginWorkThread/EndWorkThread: the
// exit event and a thread that waits on it, ended within 1000 ms or terminated.
#include <process.h>

#include "log/speedup_log.h"
#include "schedule/work_thread.h"
#include "shell/speedup_service.h"

unsigned __stdcall ScanThreadRoutine(void* param) {
    CSpeedupService* service = static_cast<CSpeedupService*>(param);
    if (service != nullptr && service->m_hExitEvent != nullptr) WaitForSingleObject(service->m_hExitEvent, INFINITE);
    _endthreadex(0);
    return 0;
}

int BeginWorkThread(CSpeedupService* service) {
    SpeedupLog::Instance()->Write("BeginWorkThread ...\r\n");
    if (service->m_hExitEvent == nullptr) service->m_hExitEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (service->m_hExitEvent == nullptr) {
        EndWorkThread(service);
        return 0;
    }
    if (service->m_hWorkThread != nullptr) return 1;
    service->m_hWorkThread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, ScanThreadRoutine, service, 0, nullptr));
    if (service->m_hWorkThread == nullptr) {
        EndWorkThread(service);
        return 0;
    }
    return 1;
}

int EndWorkThread(CSpeedupService* service) {
    SpeedupLog::Instance()->Write("Start EndWorkThread...\r\n");
    if (service->m_hExitEvent != nullptr) {
        SetEvent(service->m_hExitEvent);
        if (service->m_hWorkThread != nullptr) {
            if (WaitForSingleObject(service->m_hWorkThread, 1000) != WAIT_OBJECT_0) TerminateThread(service->m_hWorkThread, 1);
            CloseHandle(service->m_hWorkThread);
            service->m_hWorkThread = nullptr;
        }
        CloseHandle(service->m_hExitEvent);
        service->m_hExitEvent = nullptr;
    }
    SpeedupLog::Instance()->Write("End EndWorkThread!\r\n");
    return 1;
}
