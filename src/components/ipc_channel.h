#pragma once
// The IPC channel to the product's file-monitor service ("PelionSvc"), through
// the IPC module dorazi2.dll loaded from the host module's directory.
#include <windows.h>

class CSpeedupService;
struct IMoxIpc;

int LoadIpcModule(CSpeedupService* service);     // 1 on success; on 0 nothing is held
void ReleaseIpcModule(CSpeedupService* service);  // the module itself stays loaded
int MOXIpcSendStringToProc(IMoxIpc* ipc, const wchar_t* text);  // 1 if any process accepted
