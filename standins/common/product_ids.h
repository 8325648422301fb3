#pragma once
// The identifiers the product's modules and the plug-in answer to, and the
// ProgIDs of the checker module's classes, written out here for the stand-ins,
// the host and the test doubles apart from the module's own table
// (src/common/interface_ids.cpp): a wrong identifier on either side then
// fails against the other. common_test compares the two tables.
#include <windows.h>

namespace product {

// Interfaces, compared over all 16 bytes.
inline constexpr GUID IID_IQorServiceEvent = {0xD01225B5, 0x2E6E, 0x4B26, {0x82, 0x4E, 0x96, 0xAA, 0x89, 0x44, 0xB0, 0x6F}};
inline constexpr GUID IID_ISpeedup = {0x2DDE5BB0, 0xBDA6, 0x4BB2, {0x89, 0xE8, 0x24, 0x62, 0xFD, 0x10, 0xAC, 0x12}};
inline constexpr GUID IID_IMoxCheckerList = {0x6C48B055, 0x3715, 0x4CDD, {0x82, 0xA1, 0xE9, 0xCE, 0x12, 0x57, 0x8E, 0x25}};
inline constexpr GUID IID_IMoxLocalMD5Writer = {0x4A94B6C5, 0x53BF, 0x4AD8, {0xBE, 0xB0, 0x1D, 0xAA, 0x15, 0x40, 0x80, 0x93}};
inline constexpr GUID IID_IMoxIpc = {0x578F6902, 0xDBEC, 0x44A3, {0xB9, 0xE3, 0xEB, 0xBE, 0xCB, 0x99, 0x08, 0xEC}};

// The checker module's ProgIDs, as the plug-in asks for them.
inline constexpr wchar_t kProgIdCheckerList[] = L"MoxCheckerList.1";
inline constexpr wchar_t kProgIdLocalMD5Writer[] = L"MoxLocalMD5Writer.1";
inline constexpr wchar_t kProgIdLocalMD5Checker[] = L"MoxLocalMD5Checker.1";
inline constexpr wchar_t kProgIdOnlineChecker[] = L"MoxOnlineChecker.1";

// The class identifiers that the stand-in MOXRep.DLL maps those ProgIDs to:
// the checker module chooses its own, the plug-in only passes them back.
inline constexpr GUID CLSID_MoxCheckerList = {0x7A1C3E10, 0x2B4D, 0x4E6F, {0x80, 0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0x01}};
inline constexpr GUID CLSID_MoxLocalMD5Writer = {0x7A1C3E10, 0x2B4D, 0x4E6F, {0x80, 0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0x02}};
inline constexpr GUID CLSID_MoxLocalMD5Checker = {0x7A1C3E10, 0x2B4D, 0x4E6F, {0x80, 0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0x03}};
inline constexpr GUID CLSID_MoxOnlineChecker = {0x7A1C3E10, 0x2B4D, 0x4E6F, {0x80, 0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0x04}};

}  // namespace product
