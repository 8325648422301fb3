#include "schedule/directory_walker.h"

#include <stdlib.h>

#include "core/speedup_core.h"
#include "schedule/speedup_policy.h"

namespace {
// rand() never exceeds 32767, so the draw is uniform over 1..32768.
constexpr unsigned kDrawRange = 100000;

bool IsSignalled(HANDLE exitEvent) { return WaitForSingleObject(exitEvent, 0) == WAIT_OBJECT_0; }

bool DrawSelectsFile() {
    const DWORD overlay = CSpeedupPolicy::Instance()->m_dwOverlay;
    const DWORD draw = static_cast<DWORD>(rand()) % kDrawRange + 1;
    return draw <= overlay;
}

// The pause for a file that was not submitted; true when the exit event cut it short.
bool PauseWasCut(HANDLE exitEvent) {
    const DWORD timeout = CSpeedupPolicy::Instance()->m_dwIoIdle << 7;  // IoIdle x 128 ms, modulo 2^32
    return WaitForSingleObject(exitEvent, timeout) == WAIT_OBJECT_0;
}

// Sampling, pacing and the flush per directory, on the shared tree walk.
class SamplingWalk : public TreeWalkUser {
public:
    SamplingWalk(CSpeedup* core, HANDLE exitEvent) : core_(core), exitEvent_(exitEvent) {}

    bool BeginLevel(const wchar_t*) override {
        // Re-seeded per directory: directories entered within one tick draw alike.
        srand(GetTickCount());
        return exitEvent_ != nullptr && core_->m_pChecker != nullptr;
    }
    void EndLevel(const wchar_t*) override { core_->FlushChecker(); }
    bool StopRequested() override { return IsSignalled(exitEvent_); }
    bool OnFile(const wchar_t* path, const WIN32_FIND_DATAW&) override {
        if (DrawSelectsFile()) {
            core_->SubmitFile(path, exitEvent_);
            return true;
        }
        return !PauseWasCut(exitEvent_);
    }

private:
    CSpeedup* core_;
    HANDLE exitEvent_;
};
}  // namespace

int ScanDirectory(CSpeedup* core, const wchar_t* path, HANDLE exitEvent) {
    SamplingWalk sampling(core, exitEvent);
    WalkTree(path, &sampling);
    return 1;
}
