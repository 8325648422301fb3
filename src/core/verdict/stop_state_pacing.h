#pragma once
// A verdict's read: unpaced, ended once the service is stopping.
#include "core/digest/block_pacing.h"
#include "core/verdict/stop_state.h"

class StopStatePacing : public BlockPacing {
public:
    explicit StopStatePacing(const StopState& state) : m_state(state) {}
    bool NextBlock() override { return !m_state.IsStopping(); }

private:
    const StopState& m_state;
};
