// Runs LoadIpcModule with this program as the host module, so that the
// dorazi2.dll beside it is loaded and the log lands in the "log" folder
// beside it. Argument: how the IPC double answers ("ok", "sfalse", "init0").
#include <windows.h>
#include <stdio.h>
#include <string.h>

#include "../doubles/double_control.h"
#include "components/ipc_channel.h"
#include "shell/speedup_service.h"

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "ok";
    DoubleControl control = {};
    control.exportGivesObject = 1;
    control.exportResult = strcmp(mode, "sfalse") == 0 ? S_FALSE : S_OK;
    control.initResult = strcmp(mode, "init0") == 0 ? 0 : 1;
    PublishControlAddress("SPEEDUP_DOUBLE_CONTROL", &control);

    CSpeedupService service;
    service.m_hModule = GetModuleHandleW(nullptr);
    const int loaded = LoadIpcModule(service.m_hModule, &service.m_hIpcModule, &service.m_pIpc);
    ReleaseIpcModule(&service.m_pIpc);
    return loaded;
}
