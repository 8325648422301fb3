/*
 * Publishes the module handle with one atomic exchange, for ReadModuleName to use.
 */
#include "shell/module_instance.h"

HINSTANCE volatile g_hInstance = nullptr;

void StoreModuleInstance(HINSTANCE instance) {
    InterlockedExchange(reinterpret_cast<volatile LONG*>(&g_hInstance), reinterpret_cast<LONG>(instance));
}
