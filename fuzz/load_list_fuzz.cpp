// Fuzz target: the host's load list parsed from arbitrary REG_MULTI_SZ bytes,
// then registration and unregistration planned and the value rebuilt.
//
// Input layout:
//   byte 0      how the name is chosen: bit 0 set takes a stored entry
//               (index from byte 1), bits 1-7 flip the letter case of its
//               first characters; clear takes an explicit name
//   byte 1      explicit name length in characters (bit 7 adds 1024), or
//               the stored entry's index
//   byte 2      characters of non-null slack the buffer holds past the
//               byte count (low 3 bits); 0 gives an exactly-sized buffer
//   ...         the explicit name's characters, then the stored value:
//               every remaining byte, the byte count taken as it is (odd
//               and oversized counts included)
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "shell/load_list.h"

namespace {

using load_list::Entry;
using load_list::EntryList;
using load_list::Outcome;
using load_list::kValueBytes;
using load_list::kValueChars;

void Require(bool condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "invariant broken: %s\n", what);
        abort();
    }
}

char16_t Fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

bool SameIgnoringCase(const char16_t* a, uint32_t aLength, const char16_t* b, uint32_t bLength) {
    if (aLength != bLength) return false;
    for (uint32_t i = 0; i < aLength; ++i) {
        if (Fold(a[i]) != Fold(b[i])) return false;
    }
    return true;
}

bool SameText(const Entry& a, const Entry& b) {
    return a.length == b.length && memcmp(a.text, b.text, a.length * sizeof(char16_t)) == 0;
}

// A heap copy of exactly the given characters: ASan reports any read past them.
struct HeapText {
    char16_t* chars = nullptr;
    HeapText(const uint8_t* bytes, size_t byteCount, size_t slackChars) {
        chars = static_cast<char16_t*>(malloc(byteCount + slackChars * 2 + 1));
        memcpy(chars, bytes, byteCount);
        // Slack past the count is text without nulls: an entry must still end at the count.
        uint8_t* tail = reinterpret_cast<uint8_t*>(chars) + byteCount;
        for (size_t i = 0; i < slackChars * 2; ++i) tail[i] = 'x';
    }
    ~HeapText() { free(chars); }
};

// Entries lie within the count, are non-empty, free of nulls, in stored order,
// each bounded by nulls or the count, and together hold every non-null
// character of the value.
void CheckParsed(const EntryList& list, const char16_t* value, uint32_t byteCount) {
    const uint32_t chars = byteCount / 2;
    uint32_t nonNull = 0;
    for (uint32_t i = 0; i < chars; ++i) nonNull += value[i] != u'\0';
    if (chars <= 1) {
        Require(list.count() == 0, "a value of one character or less holds no entry");
        return;
    }
    uint32_t covered = 0;
    uint32_t previousEnd = 0;
    for (uint32_t i = 0; i < list.count(); ++i) {
        const Entry& e = list.at(i);
        Require(e.text >= value && e.text + e.length <= value + chars, "entry within the byte count");
        const uint32_t start = static_cast<uint32_t>(e.text - value);
        Require(e.length > 0, "no empty entry");
        Require(start >= previousEnd, "entries in stored order, not overlapping");
        Require(start == 0 || value[start - 1] == u'\0', "entry starts after a null");
        Require(start + e.length == chars || value[start + e.length] == u'\0', "entry ends at a null or the count");
        for (uint32_t k = 0; k < e.length; ++k) Require(e.text[k] != u'\0', "no null inside an entry");
        covered += e.length;
        previousEnd = start + e.length;
    }
    Require(covered == nonNull, "every stored character belongs to an entry");
}

// A rebuilt value: every entry followed by one null, then the final null, and
// nothing else; it parses back to the same entries.
void CheckRebuilt(const char16_t* out, uint32_t outBytes, const EntryList& expected) {
    Require(outBytes >= 2 && outBytes % 2 == 0 && outBytes <= kValueBytes, "rebuilt size within the value");
    uint32_t pos = 0;
    for (uint32_t i = 0; i < expected.count(); ++i) {
        const Entry& e = expected.at(i);
        Require(pos + e.length + 1 <= outBytes / 2, "entry within the rebuilt size");
        Require(memcmp(out + pos, e.text, e.length * sizeof(char16_t)) == 0, "entry text kept");
        pos += e.length;
        Require(out[pos] == u'\0', "one null after each entry");
        ++pos;
    }
    Require(pos + 1 == outBytes / 2 && out[pos] == u'\0', "final null, then the end");
    EntryList again;
    Require(again.Parse(out, outBytes), "rebuilt value parses");
    Require(again.count() == expected.count(), "rebuilt value gives the same entry count");
    for (uint32_t i = 0; i < expected.count(); ++i) Require(SameText(again.at(i), expected.at(i)), "same entries");
}

int FirstMatch(const EntryList& list, const char16_t* name, uint32_t length) {
    for (uint32_t i = 0; i < list.count(); ++i) {
        if (SameIgnoringCase(list.at(i).text, list.at(i).length, name, length)) return static_cast<int>(i);
    }
    return -1;
}

bool UsableName(const char16_t* name, uint32_t length) {
    if (length == 0 || length >= kValueChars) return false;
    for (uint32_t i = 0; i < length; ++i) {
        if (name[i] == u'\0') return false;
    }
    return true;
}

uint32_t RebuiltChars(const EntryList& list) {
    uint32_t chars = 1;
    for (uint32_t i = 0; i < list.count(); ++i) chars += list.at(i).length + 1;
    return chars;
}

struct OutBuffer {
    char16_t* chars = static_cast<char16_t*>(malloc(kValueChars * sizeof(char16_t)));
    ~OutBuffer() { free(chars); }
};

void CheckRegistration(const char16_t* stored, uint32_t storedBytes, const EntryList& parsed, bool parsedOk,
                       const char16_t* name, uint32_t nameLength) {
    OutBuffer out;
    uint32_t outBytes = 12345;
    const Outcome outcome = load_list::PlanRegister(stored, storedBytes, name, nameLength, out.chars, &outBytes);
    if (outcome != Outcome::kWrite) Require(outBytes == 0, "nothing to write unless kWrite");
    if (!UsableName(name, nameLength) || !parsedOk) {
        Require(outcome == Outcome::kMalformed, "unusable name or value is malformed");
        return;
    }
    if (FirstMatch(parsed, name, nameLength) >= 0) {
        Require(outcome == Outcome::kAlreadyListed, "a listed name is not added again");
        return;
    }
    const bool room = storedBytes / 2 + nameLength + 1 <= kValueChars;
    if (!room || RebuiltChars(parsed) + nameLength + 1 > kValueChars) {
        Require(outcome == Outcome::kNoRoom, "no room reported when the name does not fit");
        return;
    }
    Require(outcome == Outcome::kWrite, "an unlisted name with room is written");

    EntryList expected = parsed;
    Require(expected.Append(name, nameLength), "room for one more entry");
    CheckRebuilt(out.chars, outBytes, expected);

    OutBuffer again;
    uint32_t againBytes = 0;
    Require(load_list::PlanRegister(out.chars, outBytes, name, nameLength, again.chars, &againBytes) ==
                Outcome::kAlreadyListed,
            "registering twice adds the name once");

    // Unregistering the same name gives back the list as it was.
    Require(load_list::PlanUnregister(out.chars, outBytes, name, nameLength, again.chars, &againBytes) ==
                Outcome::kWrite,
            "a registered name can be unregistered");
    CheckRebuilt(again.chars, againBytes, parsed);
}

void CheckUnregistration(const char16_t* stored, uint32_t storedBytes, const EntryList& parsed, bool parsedOk,
                         const char16_t* name, uint32_t nameLength) {
    OutBuffer out;
    uint32_t outBytes = 12345;
    const Outcome outcome = load_list::PlanUnregister(stored, storedBytes, name, nameLength, out.chars, &outBytes);
    if (outcome != Outcome::kWrite) Require(outBytes == 0, "nothing to write unless kWrite");
    if (!UsableName(name, nameLength) || !parsedOk) {
        Require(outcome == Outcome::kMalformed, "unusable name or value is malformed");
        return;
    }
    const int match = FirstMatch(parsed, name, nameLength);
    if (match < 0) {
        Require(outcome == Outcome::kNotListed, "an unlisted name is not removed");
        return;
    }
    Require(outcome == Outcome::kWrite, "a listed name is removed");
    // Only the first match goes; the other modules' entries stay, in order.
    EntryList expected = parsed;
    expected.Remove(static_cast<uint32_t>(match));
    CheckRebuilt(out.chars, outBytes, expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint8_t mode = data[0];
    const uint8_t pick = data[1];
    const size_t slack = data[2] & 7;
    data += 3;
    size -= 3;

    size_t explicitChars = 0;
    if ((mode & 1) == 0) {
        explicitChars = (pick & 0x7F) + ((pick & 0x80) ? 1024 : 0);
        if (explicitChars * 2 > size) explicitChars = size / 2;
    }
    HeapText explicitName(data, explicitChars * 2, 0);
    data += explicitChars * 2;
    size -= explicitChars * 2;

    if (size > 0xFFFF) return 0;
    const uint32_t storedBytes = static_cast<uint32_t>(size);
    HeapText stored(data, storedBytes, slack);

    EntryList parsed;
    const bool parsedOk = parsed.Parse(stored.chars, storedBytes);
    Require(parsedOk == (storedBytes <= kValueBytes && storedBytes % 2 == 0), "Parse refuses odd and oversized values");
    if (parsedOk) CheckParsed(parsed, stored.chars, storedBytes);

    // The name: either the explicit characters or a stored entry in another letter case.
    char16_t* nameChars = explicitName.chars;
    uint32_t nameLength = static_cast<uint32_t>(explicitChars);
    HeapText* entryName = nullptr;
    if ((mode & 1) != 0) {
        if (parsed.count() == 0) return 0;
        const Entry& e = parsed.at(pick % parsed.count());
        entryName = new HeapText(reinterpret_cast<const uint8_t*>(e.text), e.length * 2, 0);
        for (uint32_t i = 0; i < e.length && i < 7; ++i) {
            if ((mode >> (i + 1)) & 1) {
                char16_t& c = entryName->chars[i];
                if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
                else if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
            }
        }
        nameChars = entryName->chars;
        nameLength = e.length;
    }

    CheckRegistration(stored.chars, storedBytes, parsed, parsedOk, nameChars, nameLength);
    CheckUnregistration(stored.chars, storedBytes, parsed, parsedOk, nameChars, nameLength);
    delete entryName;
    return 0;
}
