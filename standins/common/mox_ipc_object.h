#pragma once
// An IMoxIpc object with its reserved slots filled in (each answers 0), for
// the IPC module's stand-in and the test doubles: they write only the
// operations the module calls.
#include "com_object.h"
#include "components/mox_ipc.h"
#include "product_ids.h"

class MoxIpcObject : public ComObject<IMoxIpc, product::IID_IMoxIpc> {
public:
    LONG STDMETHODCALLTYPE Reserved6() override { return 0; }
    LONG STDMETHODCALLTYPE Reserved8() override { return 0; }
    LONG STDMETHODCALLTYPE Reserved9() override { return 0; }
    LONG STDMETHODCALLTYPE Reserved10() override { return 0; }
    LONG STDMETHODCALLTYPE Reserved11() override { return 0; }
    LONG STDMETHODCALLTYPE Reserved12() override { return 0; }
    LONG STDMETHODCALLTYPE Reserved14() override { return 0; }

protected:
    MoxIpcObject() = default;
};
