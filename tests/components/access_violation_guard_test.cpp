/*
 * Runs functions through RunCatchingAccessViolation and checks its result: 1 when the function
 * came to its end, 0 when an access violation cut it short. The tests read and write the head of
 * the thread's exception registration chain at fs:0, so they are 32-bit x86 only. Test-made
 * records whose handler logs to g_seen stand inside or outside the guard and show which handlers
 * were asked, and in what order. A test that reads g_seen clears it first.
 */
#include <doctest/doctest.h>

#include <string>

#include "components/access_violation_guard.h"

namespace {
constexpr DWORD kOtherException = 0xE0001234;

// A plain registration record of the test's own, to stand for frames of
// other code inside and outside the guard.
struct RawFrame {
    // The order of the fields is fixed by the system: the link to the next outer record, then the
    // handler's address.
    RawFrame* next;
    void* handler;
};

RawFrame* ChainHead() {
    RawFrame* head;
    __asm__ __volatile__("movl %%fs:0, %0" : "=r"(head));
    return head;
}
// The memory clobber makes the compiler store the record's fields before the record becomes
// reachable through fs:0.
void SetChainHead(RawFrame* head) { __asm__ __volatile__("movl %0, %%fs:0" : : "r"(head) : "memory"); }

std::string g_seen;

extern "C" EXCEPTION_DISPOSITION __cdecl RecordingHandler(EXCEPTION_RECORD* record, void*, CONTEXT*, void*) {
    // A handler can be called twice for one exception: first to ask whether it takes it, then with
    // this flag while the frames are being removed.
    if (record->ExceptionFlags & EXCEPTION_UNWINDING) {
        g_seen += "unwind ";
        return ExceptionContinueSearch;
    }
    if (record->ExceptionCode == kOtherException) {
        g_seen += "other ";
        return ExceptionContinueExecution;  // raised as continuable
    }
    g_seen += "search ";
    return ExceptionContinueSearch;
}

// The pointer is volatile so that the compiler cannot see the address and must emit the faulting
// store.
int* volatile g_unmapped = reinterpret_cast<int*>(0x20);

void Fault(void*) { *g_unmapped = 1; }
void Nothing(void* flag) { *static_cast<int*>(flag) = 1; }

// A frame of other code between the guard and the fault.
__attribute__((noinline)) void FaultUnderInnerFrame(void*) {
    // The record lives on the stack because the system's dispatcher expects registration records
    // within the thread's stack.
    RawFrame inner = {ChainHead(), reinterpret_cast<void*>(&RecordingHandler)};
    SetChainHead(&inner);
    *g_unmapped = 2;
    SetChainHead(inner.next);  // not reached
}

void RaiseOther(void* flag) {
    // Flags 0 make the exception continuable: when a handler answers ExceptionContinueExecution,
    // RaiseException returns and the next line sets the flag.
    RaiseException(kOtherException, 0, 0, nullptr);
    *static_cast<int*>(flag) = 1;
}
}  // namespace

TEST_CASE("the guard catches an access violation and leaves the chain as it found it") {
    RawFrame* before = ChainHead();
    int ran = 0;
    CHECK(RunCatchingAccessViolation(&Nothing, &ran) == 1);
    CHECK(ran == 1);
    CHECK(ChainHead() == before);
    // Repeated, so that a guard left registered or a state left behind by one catch would show in
    // the next round.
    for (int i = 0; i < 3; ++i) {
        CHECK(RunCatchingAccessViolation(&Fault, nullptr) == 0);
        CHECK(ChainHead() == before);
    }
}

TEST_CASE("frames inside the guard are unwound, their handlers called") {
    g_seen.clear();
    RawFrame* before = ChainHead();
    CHECK(RunCatchingAccessViolation(&FaultUnderInnerFrame, nullptr) == 0);
    // The inner handler is asked first and declines, then the guard takes the exception and the
    // inner handler is called again for the unwind.
    CHECK(g_seen == "search unwind ");
    CHECK(ChainHead() == before);
}

TEST_CASE("another exception passes the guard to the handlers outside") {
    g_seen.clear();
    RawFrame outer = {ChainHead(), reinterpret_cast<void*>(&RecordingHandler)};
    SetChainHead(&outer);
    int resumed = 0;
    const int result = RunCatchingAccessViolation(&RaiseOther, &resumed);
    SetChainHead(outer.next);
    // 1 although an exception was raised: the outer handler resumed it, so RaiseOther ran to its
    // end.
    CHECK(result == 1);
    CHECK(resumed == 1);
    CHECK(g_seen == "other ");
}

TEST_CASE("an inner guard catches first; the outer one runs on") {
    struct Nested {
        static void Run(void* result) { *static_cast<int*>(result) = RunCatchingAccessViolation(&Fault, nullptr); }
    };
    int inner = -1;
    // The outer guard reports 1 because the inner one has already dealt with the fault and Run
    // returned normally.
    CHECK(RunCatchingAccessViolation(&Nested::Run, &inner) == 1);
    CHECK(inner == 0);
}
