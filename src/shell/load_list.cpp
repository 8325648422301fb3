/*
 * Works out what a stored string list becomes when one name is added or removed. The two Plan
 * functions check the name, parse the value into pointer-and-length pairs, look the name up, edit
 * the pairs and rebuild them into out. The pairs point into the caller's stored buffer and name,
 * so both must stay unchanged until Rebuild ends, and out must be another buffer. outBytes stays 0
 * unless the outcome is kWrite.
 */
#include "shell/load_list.h"

namespace load_list {
namespace {
char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// Room for one more name: the stored character count (final nulls included),
// the name and its null must stay within the rebuilt value's capacity.
bool HasRoom(uint32_t storedBytes, uint32_t nameLength) {
    // With 2040 bytes stored, 1020 characters are taken, so a name of 3 fits (1020 + 3 + 1 = 1024)
    // and one of 4 does not.
    return storedBytes / 2 + nameLength + 1 <= kValueChars;
}

bool UsableName(const char16_t* name, uint32_t length) {
    if (name == nullptr || length == 0 || length >= kValueChars) return false;
    for (uint32_t i = 0; i < length; ++i) {
        // A null inside the name would split it into two entries at the next parse.
        if (name[i] == u'\0') return false;
    }
    return true;
}
}  // namespace

bool EqualIgnoringCase(const char16_t* a, uint32_t aLength, const char16_t* b, uint32_t bLength) {
    if (aLength != bLength) return false;
    for (uint32_t i = 0; i < aLength; ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    }
    return true;
}

bool EntryList::Parse(const char16_t* value, uint32_t byteCount) {
    count_ = 0;
    if (byteCount > kValueBytes || byteCount % 2 != 0) return false;
    const uint32_t chars = byteCount / 2;
    if (chars <= 1) return true;  // one null character: the empty list
    uint32_t pos = 0;
    while (pos < chars) {
        // Nulls are skipped one by one, so an empty string in the middle does not end the list;
        // Rebuild then leaves it out.
        if (value[pos] == u'\0') {
            ++pos;
            continue;
        }
        const uint32_t start = pos;
        while (pos < chars && value[pos] != u'\0') ++pos;
        // No bounds check is needed: 1024 characters hold at most 512 entries of one character and
        // a null, and the array has 513 slots.
        entries_[count_].text = value + start;
        entries_[count_].length = pos - start;
        ++count_;
    }
    return true;
}

int EntryList::Find(const char16_t* name, uint32_t length) const {
    for (uint32_t i = 0; i < count_; ++i) {
        if (EqualIgnoringCase(entries_[i].text, entries_[i].length, name, length)) return static_cast<int>(i);
    }
    return -1;
}

bool EntryList::Append(const char16_t* name, uint32_t length) {
    if (count_ >= kMaxEntries) return false;
    entries_[count_].text = name;
    entries_[count_].length = length;
    ++count_;
    return true;
}

void EntryList::Remove(uint32_t index) {
    if (index >= count_) return;
    for (uint32_t i = index + 1; i < count_; ++i) entries_[i - 1] = entries_[i];
    --count_;
}

uint32_t EntryList::Rebuild(char16_t* out, uint32_t capacity) const {
    uint32_t needed = 1;  // the final null
    // For "ab" and "c" this gives 1 + 3 + 2 = 6 characters, so 12 bytes are returned.
    for (uint32_t i = 0; i < count_; ++i) needed += entries_[i].length + 1;
    if (needed > capacity) return 0;
    for (uint32_t i = 0; i < capacity; ++i) out[i] = u'\0';
    uint32_t pos = 0;
    for (uint32_t i = 0; i < count_; ++i) {
        for (uint32_t k = 0; k < entries_[i].length; ++k) out[pos + k] = entries_[i].text[k];
        pos += entries_[i].length + 1;  // the null is already there
    }
    return (pos + 1) * 2;
}

Outcome PlanRegister(const char16_t* stored, uint32_t storedBytes, const char16_t* name, uint32_t nameLength,
                     char16_t* out, uint32_t* outBytes) {
    *outBytes = 0;
    if (!UsableName(name, nameLength)) return Outcome::kMalformed;
    EntryList entries;
    if (!entries.Parse(stored, storedBytes)) return Outcome::kMalformed;
    if (entries.Find(name, nameLength) >= 0) return Outcome::kAlreadyListed;
    if (!HasRoom(storedBytes, nameLength)) return Outcome::kNoRoom;
    if (!entries.Append(name, nameLength)) return Outcome::kNoRoom;
    const uint32_t bytes = entries.Rebuild(out, kValueChars);
    // HasRoom counts the stored nulls, which may be missing: 0 bytes and a name of 1023 pass it
    // with 1024, but Rebuild needs 1025.
    if (bytes == 0) return Outcome::kNoRoom;
    *outBytes = bytes;
    return Outcome::kWrite;
}

Outcome PlanUnregister(const char16_t* stored, uint32_t storedBytes, const char16_t* name, uint32_t nameLength,
                       char16_t* out, uint32_t* outBytes) {
    *outBytes = 0;
    if (!UsableName(name, nameLength)) return Outcome::kMalformed;
    EntryList entries;
    if (!entries.Parse(stored, storedBytes)) return Outcome::kMalformed;
    const int index = entries.Find(name, nameLength);
    if (index < 0) return Outcome::kNotListed;
    // Only the first match goes; a duplicate further on stays listed.
    entries.Remove(static_cast<uint32_t>(index));
    const uint32_t bytes = entries.Rebuild(out, kValueChars);
    if (bytes == 0) return Outcome::kNoRoom;
    *outBytes = bytes;
    return Outcome::kWrite;
}

}  // namespace load_list
