// The module's interface declarations against the stand-ins' own (written
// apart from them): every operation at the same slot of its table. The
// reserved slots are the gaps between the operations.
#include <doctest/doctest.h>

#include <stddef.h>
#include <string.h>

#include <string>

#include "../../standins/common/product_interfaces.h"
#include "components/mox_checker_callback.h"
#include "components/mox_checker_list.h"
#include "components/mox_ipc.h"
#include "shell/qor_service_event.h"

namespace {
// The slot of a virtual operation, read from a pointer to it. mingw's GCC and
// clang (i686-w64-mingw32) follow the Itanium C++ ABI, where such a pointer
// holds 1 + the slot's byte offset in the table, and a this-adjustment that is
// 0 for an interface's own operations. So both declarations stay plain C++
// and each slot is the compiler's, not a number typed again; declaring the
// interfaces from macro lists would do as much, but at the cost of reading
// them. -1: not such a pointer.
template <typename Member>
int SlotOf(Member member) {
    static_assert(sizeof(Member) == 2 * sizeof(ptrdiff_t), "a member pointer of the Itanium C++ ABI");
    ptrdiff_t fields[2];
    memcpy(fields, &member, sizeof(fields));
    const bool isVirtual = (fields[0] & 1) != 0;
    if (!isVirtual || fields[1] != 0) return -1;
    return static_cast<int>((fields[0] - 1) / static_cast<ptrdiff_t>(sizeof(void*)));
}

struct Slot {
    const char* name;
    int module;    // in the module's declaration
    int standins;  // in the stand-ins' declaration
};

// Each side's slot from its own declaration.
#define SLOT(Interface, Operation) \
    { #Interface "::" #Operation, SlotOf(&::Interface::Operation), SlotOf(&product::Interface::Operation) }

const Slot kSlots[] = {
    SLOT(IQorServiceEvent, Initialize),
    SLOT(IQorServiceEvent, GetName),
    SLOT(IQorServiceEvent, Start),
    SLOT(IQorServiceEvent, Stop),
    SLOT(IQorServiceEvent, Uninitialize),
    SLOT(IMoxOnlineCheckerCallBack4, OnCheckResult),
    SLOT(IMoxCheckerList, Init),
    SLOT(IMoxCheckerList, SetParam),
    SLOT(IMoxCheckerList, SetCallback),
    SLOT(IMoxCheckerList, CheckFile),
    SLOT(IMoxCheckerList, Flush),
    SLOT(IMoxCheckerList, AddChecker),
    SLOT(IMoxCheckerList, AddWriter),
    SLOT(IMoxCheckerList, Commit),
    SLOT(IMoxLocalMD5Writer, Init),
    SLOT(IMoxLocalMD5Writer, SetParam),
    SLOT(IMoxIpc, Init),
    SLOT(IMoxIpc, Uninit),
    SLOT(IMoxIpc, Open),
    SLOT(IMoxIpc, Close),
    SLOT(IMoxIpc, FindProcesses),
    SLOT(IMoxIpc, SendString),
};
#undef SLOT

// "IMoxCheckerList::Flush: 22 in the module, 11 in the stand-ins" for each
// operation whose slots differ or could not be read; empty when all agree.
std::string Misplaced() {
    std::string text;
    for (const Slot& slot : kSlots) {
        if (slot.module == slot.standins && slot.module >= 3) continue;
        text += std::string(text.empty() ? "" : "; ") + slot.name + ": " + std::to_string(slot.module) +
                " in the module, " + std::to_string(slot.standins) + " in the stand-ins";
    }
    return text;
}
}  // namespace

TEST_CASE("the slots are read where IUnknown puts its own operations") {
    using QueryInterfaceOperation = HRESULT (STDMETHODCALLTYPE IUnknown::*)(REFIID, void**);  // not the template
    CHECK(SlotOf(static_cast<QueryInterfaceOperation>(&IUnknown::QueryInterface)) == 0);
    CHECK(SlotOf(&IUnknown::AddRef) == 1);
    CHECK(SlotOf(&IUnknown::Release) == 2);
}

TEST_CASE("every operation sits at the same slot in the module's interfaces and in the stand-ins'") {
    CHECK(Misplaced() == "");
}
