#pragma once
// Registry keys and values the module reads and writes, all under
// HKEY_LOCAL_MACHINE.
namespace registry_names {
// The product's own key: the log switch, the pipe name, the first-run value.
constexpr wchar_t kProductKey[] = L"SOFTWARE\\Velmora\\AntiVirus";
constexpr wchar_t kLogSwitch[] = L"SP_Log";               // REG_DWORD, nonzero: log on
constexpr wchar_t kNotifyPipeName[] = L"SP_Param3";       // REG_SZ, the notification pipe
constexpr wchar_t kFirstSpeedup[] = L"FirstSpeedup";      // REG_DWORD, set at registration

// The host's load list.
constexpr wchar_t kLoadListKey[] = L"SYSTEM\\CurrentControlSet\\Services\\QORSvc\\Parameters";
constexpr wchar_t kLoadList[] = L"LoadImages";            // REG_MULTI_SZ
}  // namespace registry_names
