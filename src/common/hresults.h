#pragma once
// Result codes of the module, with the values the host and the product's
// components see.
#include <windows.h>

namespace hr {
constexpr HRESULT kOk = 0;
constexpr HRESULT kFalse = 1;
constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005L);
constexpr HRESULT kInvalidArg = static_cast<HRESULT>(0x80070057L);
constexpr HRESULT kPointer = static_cast<HRESULT>(0x80004003L);
constexpr HRESULT kNoInterface = static_cast<HRESULT>(0x80004002L);
constexpr HRESULT kOutOfMemory = static_cast<HRESULT>(0x8007000EL);
constexpr HRESULT kHandle = static_cast<HRESULT>(0x80070006L);
constexpr HRESULT kAbort = static_cast<HRESULT>(0x80004004L);  // E_ABORT
constexpr HRESULT kErrorInDll = static_cast<HRESULT>(0x800401F9L);  // CO_E_ERRORINDLL
constexpr HRESULT kInsufficientBuffer = static_cast<HRESULT>(0x8007007AL);  // STRSAFE_E_INSUFFICIENT_BUFFER
}  // namespace hr
