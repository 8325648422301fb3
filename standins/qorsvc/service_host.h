#pragma once
// The plug-ins the host runs: each loaded from the host's own folder (or the
// full path its entry gives), asked through DllGetClassObject for
// IQorServiceEvent, then initialised and started.
#include <windows.h>

#include <string>
#include <vector>

#include "product_interfaces.h"

struct HostedPlugin {
    std::wstring entry;  // as the load list names it
    HMODULE module = nullptr;
    product::IQorServiceEvent* service = nullptr;
};

// Loads, initialises and starts one plug-in. On a failure the line on stderr
// gives the step and its HRESULT, and false comes back with nothing held but
// the module, which stays loaded (its threads may still run).
bool StartPlugin(const std::wstring& hostDir, const std::wstring& entry, HostedPlugin* plugin);
// Stop, Uninitialize, Release, in that order.
void StopPlugin(HostedPlugin* plugin);
