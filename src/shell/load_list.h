#pragma once
// The host's load list as stored in "LoadImages" (REG_MULTI_SZ): entries of
// UTF-16 text, each followed by a null, one more null after the last. Pure
// parsing and rebuilding, no system calls, so that it builds on any compiler.
//
// A stored value is read strictly within the byte count the registry query
// returned: its final nulls may be missing, and an entry running up to the end
// of the count ends there. Entries are kept whole, whatever their length.
#include <stdint.h>

namespace load_list {

constexpr uint32_t kValueBytes = 2048;               // largest value handled
constexpr uint32_t kValueChars = kValueBytes / 2;    // capacity of a rebuilt value, final null included
constexpr uint32_t kMaxEntries = kValueChars / 2 + 1;  // every stored entry takes 2 characters or more, plus ours

struct Entry {
    const char16_t* text;  // not terminated: length characters
    uint32_t length;
};

class EntryList {
public:
    EntryList() : entries_(), count_(0) {}

    // Every non-empty string that starts within byteCount, in stored order.
    // False for a value larger than kValueBytes or of an odd byte count.
    bool Parse(const char16_t* value, uint32_t byteCount);

    // Index of the first entry equal to name ignoring ASCII letter case, or -1.
    int Find(const char16_t* name, uint32_t length) const;
    bool Append(const char16_t* name, uint32_t length);
    void Remove(uint32_t index);

    // Writes each entry and its null, then the final null, into out (capacity
    // in characters); returns the byte count, or 0 when it does not fit.
    uint32_t Rebuild(char16_t* out, uint32_t capacity) const;

    uint32_t count() const { return count_; }
    const Entry& at(uint32_t index) const { return entries_[index]; }

private:
    Entry entries_[kMaxEntries];
    uint32_t count_;
};

// Case folding of msvcrt's _wcsicmp in the C locale, which the module runs in:
// only the ASCII letters A to Z fold.
bool EqualIgnoringCase(const char16_t* a, uint32_t aLength, const char16_t* b, uint32_t bLength);

enum class Outcome {
    kWrite,          // out holds the rebuilt value, outBytes its size
    kAlreadyListed,  // registration: nothing to write
    kNotListed,      // unregistration: nothing to remove
    kNoRoom,         // registration: the name does not fit
    kMalformed,      // value or name unusable: leave the list alone
};

// The new value when the module named name registers or unregisters, given
// the stored value of storedBytes bytes. out has kValueChars characters.
Outcome PlanRegister(const char16_t* stored, uint32_t storedBytes, const char16_t* name, uint32_t nameLength,
                     char16_t* out, uint32_t* outBytes);
Outcome PlanUnregister(const char16_t* stored, uint32_t storedBytes, const char16_t* name, uint32_t nameLength,
                       char16_t* out, uint32_t* outBytes);

}  // namespace load_list
