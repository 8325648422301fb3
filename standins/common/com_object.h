#pragma once
// The IUnknown of the stand-ins and the test doubles: a count that starts at
// one, QueryInterface for the object's own interface and IUnknown, and a last
// Release that frees the object (or, overridden, first stops what it runs).
#include <windows.h>
#include <unknwn.h>

template <class Interface, const IID& kOwnIid>
class ComObject : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (!IsEqualGUID(iid, kOwnIid) && !IsEqualGUID(iid, IID_IUnknown)) return E_NOINTERFACE;
        *out = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&refs_);
        if (left == 0) LastRelease();
        return left;
    }

protected:
    ComObject() = default;
    virtual ~ComObject() {}
    virtual void LastRelease() { delete this; }

private:
    volatile LONG refs_ = 1;
};
