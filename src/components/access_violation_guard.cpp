#include "components/access_violation_guard.h"

#if !defined(__i386__)
#error "the access violation guard is written for the 32-bit x86 exception chain"
#endif

namespace {

// The head of the record is what the system walks: next, handler. The rest is
// the guard's own resume point, found again from the establisher frame.
struct GuardFrame {
    GuardFrame* next;
    void* handler;
    void* resume[5];  // __builtin_setjmp buffer: frame, resume address, stack, spare
};

GuardFrame* ChainHead() {
    GuardFrame* head;
    __asm__ __volatile__("movl %%fs:0, %0" : "=r"(head));
    return head;
}

void SetChainHead(GuardFrame* head) { __asm__ __volatile__("movl %0, %%fs:0" : : "r"(head) : "memory"); }

// RtlUnwind is not trusted to keep ebx, esi, edi and ebp (the C runtime's own
// unwinder saves them around the call too), so they are kept here.
__attribute__((noinline)) void UnwindTo(GuardFrame* target, EXCEPTION_RECORD* record) {
    void* unwind = reinterpret_cast<void*>(&RtlUnwind);
    __asm__ __volatile__(
        "pushl %%ebx\n\t"
        "pushl %%esi\n\t"
        "pushl %%edi\n\t"
        "pushl %%ebp\n\t"
        "pushl $0\n\t"        // return value
        "pushl %1\n\t"        // exception record
        "pushl $1f\n\t"       // target ip
        "pushl %0\n\t"        // target frame
        "call *%2\n"
        "1:\n\t"
        "popl %%ebp\n\t"
        "popl %%edi\n\t"
        "popl %%esi\n\t"
        "popl %%ebx\n\t"
        :
        : "r"(target), "r"(record), "r"(unwind)
        : "eax", "ecx", "edx", "memory", "cc");
}

__attribute__((noreturn, noinline)) void ResumeAfterViolation(GuardFrame* frame) {
    SetChainHead(frame->next);
    __builtin_longjmp(frame->resume, 1);
}

extern "C" EXCEPTION_DISPOSITION __cdecl GuardHandler(EXCEPTION_RECORD* record, void* establisher, CONTEXT* context,
                                                      void* dispatcher) {
    if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0) return ExceptionContinueSearch;
    if (record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION) return ExceptionContinueSearch;
    GuardFrame* frame = static_cast<GuardFrame*>(establisher);
    UnwindTo(frame, record);  // afterwards the chain head is this frame again
    ResumeAfterViolation(frame);
}

}  // namespace

__attribute__((noinline)) int RunCatchingAccessViolation(GuardedRoutine routine, void* context) {
    // The frame sits on this function's stack, as the system requires of
    // every registration record, and outlives the guarded call.
    volatile GuardFrame frame;
    frame.handler = reinterpret_cast<void*>(&GuardHandler);
    frame.next = ChainHead();
    GuardFrame* self = const_cast<GuardFrame*>(&frame);
    if (__builtin_setjmp(self->resume) != 0) return 0;
    SetChainHead(self);
    routine(context);
    SetChainHead(self->next);
    return 1;
}
