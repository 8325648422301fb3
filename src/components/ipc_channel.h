#pragma once
// The IPC channel to the product's file-monitor service ("PelionSvc"), through
// the IPC module dorazi2.dll loaded from the host module's directory.
#include <windows.h>

struct IMoxIpc;

// Loads dorazi2.dll from hostModule's folder into *ipcModule and its
// initialised interface into *ipc (the service object's fields). 1 on
// success; on 0 nothing is held.
int LoadIpcModule(HMODULE hostModule, HMODULE* ipcModule, IMoxIpc** ipc);
// Uninit and Release of *ipc, which ends null; the module itself stays loaded.
void ReleaseIpcModule(IMoxIpc** ipc);
int MOXIpcSendStringToProc(IMoxIpc* ipc, const wchar_t* text);  // 1 if any process accepted
