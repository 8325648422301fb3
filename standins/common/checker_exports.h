#pragma once
// The two exports of a checker module (the stand-in MOXRep.DLL and the test
// doubles built in its place): "DllGetCLSID" maps the four ProgIDs to class
// identifiers, "DllGetClassObject" hands out the requested interface of a new,
// ready object (not a class factory). Each module says how it makes the object
// of each class, in the order of kCheckerClasses.
#include <windows.h>
#include <unknwn.h>
#include <wchar.h>

#include "product_ids.h"

struct CheckerClass {
    const wchar_t* progId;
    GUID clsid;
};
const CheckerClass kCheckerClasses[] = {
    {product::kProgIdCheckerList, product::CLSID_MoxCheckerList},
    {product::kProgIdLocalMD5Writer, product::CLSID_MoxLocalMD5Writer},
    {product::kProgIdLocalMD5Checker, product::CLSID_MoxLocalMD5Checker},
    {product::kProgIdOnlineChecker, product::CLSID_MoxOnlineChecker},
};

inline HRESULT CheckerClassId(const wchar_t* progId, GUID* clsid) {
    if (progId == nullptr || clsid == nullptr) return E_POINTER;
    for (const CheckerClass& entry : kCheckerClasses) {
        if (_wcsicmp(progId, entry.progId) == 0) {
            *clsid = entry.clsid;
            return S_OK;
        }
    }
    return REGDB_E_CLASSNOTREG;
}

// newObject(i): a new object of class i with one reference, or null.
inline HRESULT CheckerClassObject(REFCLSID clsid, REFIID iid, void** out, IUnknown* (*newObject)(int)) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    const int count = static_cast<int>(sizeof kCheckerClasses / sizeof kCheckerClasses[0]);
    for (int i = 0; i < count; ++i) {
        if (!IsEqualGUID(clsid, kCheckerClasses[i].clsid)) continue;
        IUnknown* object = newObject(i);
        if (object == nullptr) return E_OUTOFMEMORY;
        const HRESULT result = object->QueryInterface(iid, out);
        object->Release();
        return result;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}
