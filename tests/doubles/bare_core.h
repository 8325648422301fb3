#pragma once
// A speed core without the product's DLLs: its mutex and a wrapper over a
// recording checker list, as a successful Init leaves them. Both are undone
// at destruction; a test may take either away before.
#include <windows.h>

#include "core/speedup_core.h"
#include "schedule/speedup_policy.h"
#include "speedup_doubles.h"

namespace doubles {

class BareCore {
public:
    explicit BareCore(RecordingCheckerList* list) : core(new CSpeedup(&CSpeedupPolicy::Instance()->m_dwIoIdle)) {
        core->AddRef();
        core->m_hMutex = CreateMutexW(nullptr, FALSE, nullptr);
        core->m_pChecker = WrapperOver(list);
    }
    ~BareCore() {
        if (core->m_pChecker != nullptr) DeleteWrapper(core->m_pChecker);
        core->m_pChecker = nullptr;
        if (core->m_hMutex != nullptr) CloseHandle(core->m_hMutex);
        core->m_hMutex = nullptr;
        core->Release();
    }
    BareCore(const BareCore&) = delete;
    BareCore& operator=(const BareCore&) = delete;

    CSpeedup* const core;
};

}  // namespace doubles
