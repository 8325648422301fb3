#pragma once
// Memory that reports a stray access at once, where no AddressSanitizer runs:
// a slot ends at a no-access page, so a read or write past a buffer placed at
// its end faults, and a canary in front of the buffer tells a write before its
// start. A slot is made once and reused for every input.
#include <windows.h>
#include <string.h>

class GuardedSlot {
public:
    static constexpr size_t kBytes = 64 * 1024;

    GuardedSlot() {
        base_ = static_cast<unsigned char*>(VirtualAlloc(nullptr, kBytes + kPage, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        if (base_ != nullptr && !VirtualProtect(base_ + kBytes, kPage, PAGE_NOACCESS, &old)) {
            VirtualFree(base_, 0, MEM_RELEASE);
            base_ = nullptr;
        }
        start_ = base_ + kBytes;
    }
    GuardedSlot(const GuardedSlot&) = delete;
    GuardedSlot& operator=(const GuardedSlot&) = delete;
    ~GuardedSlot() {
        if (base_ != nullptr) VirtualFree(base_, 0, MEM_RELEASE);
    }
    bool valid() const { return base_ != nullptr; }

    // Room of exactly bytes (a multiple of the alignment its contents need)
    // ending at the no-access page, the canary before it, filled with fill.
    void* Place(size_t bytes, unsigned char fill) {
        if (bytes + kCanary > kBytes) return nullptr;
        start_ = base_ + kBytes - bytes;
        memset(start_ - kCanary, kCanaryByte, kCanary);
        memset(start_, fill, bytes);
        return start_;
    }
    // A copy of the bytes so placed.
    void* Copy(const void* bytes, size_t size) {
        void* p = Place(size, 0);
        if (p != nullptr && size > 0) memcpy(p, bytes, size);
        return p;
    }
    bool CanaryIntact() const {
        for (size_t i = 1; i <= kCanary; ++i) {
            if (start_[-static_cast<ptrdiff_t>(i)] != kCanaryByte) return false;
        }
        return true;
    }

private:
    static constexpr size_t kPage = 4096;
    static constexpr size_t kCanary = 64;
    static constexpr unsigned char kCanaryByte = 0xA5;
    unsigned char* base_ = nullptr;
    unsigned char* start_ = nullptr;
};
