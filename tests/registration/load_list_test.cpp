// Parsing and rebuilding of the host's load list, with the stored value placed
// right before an inaccessible page so that any read past its byte count faults.
#include <doctest/doctest.h>

#include <windows.h>

#include <string.h>
#include <wchar.h>

#include <string>
#include <vector>

#include "shell/load_list.h"

using load_list::EntryList;
using load_list::Outcome;

namespace {
// A value copied to the very end of a readable page; the next page is not accessible.
class GuardedValue {
public:
    // The size is two bytes per character plus extraByte, and the data ends exactly at the page
    // border. Seven characters with one extra byte make 15 bytes, starting at offset 4096 - 15 =
    // 4081. The whole must fit in one page, and the pointer from chars() is good only while the
    // object lives.
    explicit GuardedValue(const std::u16string& chars, uint32_t extraByte = 0)
        : bytes_(static_cast<uint32_t>(chars.size() * 2 + extraByte)) {
        base_ = static_cast<char*>(VirtualAlloc(nullptr, 2 * kPage, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        REQUIRE(base_ != nullptr);
        DWORD old = 0;
        // Protection applies to whole pages, so the border must fall on a page boundary; that is
        // why kPage has to match the system's page size.
        REQUIRE(VirtualProtect(base_ + kPage, kPage, PAGE_NOACCESS, &old));
        start_ = base_ + kPage - bytes_;
        // The string's own terminator is not copied, so a value without final nulls really ends at
        // the border.
        memcpy(start_, chars.data(), chars.size() * 2);
        if (extraByte) start_[bytes_ - 1] = 'x';
    }
    // MEM_RELEASE takes the address VirtualAlloc returned and a size of 0, which is why base_ is
    // kept beside start_.
    ~GuardedValue() { VirtualFree(base_, 0, MEM_RELEASE); }
    // Odd counts start at an odd address; the parser must cope with either.
    const char16_t* chars() const { return reinterpret_cast<const char16_t*>(start_); }
    uint32_t bytes() const { return bytes_; }

private:
    static constexpr uint32_t kPage = 4096;
    uint32_t bytes_;
    char* base_ = nullptr;
    char* start_ = nullptr;
};

template <size_t N>
std::u16string Multi(const char16_t (&text)[N]) {
    // Passing the length keeps embedded nulls; N - 1 drops only the terminator the compiler adds.
    // Multi(u"a\0b") gives three characters.
    return std::u16string(text, N - 1);
}

std::vector<std::u16string> Entries(const EntryList& list) {
    std::vector<std::u16string> out;
    // Copied by length, since the last entry of a cut value has no null behind it.
    for (uint32_t i = 0; i < list.count(); ++i) out.emplace_back(list.at(i).text, list.at(i).length);
    return out;
}

const std::u16string kName = u"speedup.dll";
}  // namespace

TEST_CASE("entries are the non-empty strings within the byte count") {
    const std::u16string full(1024, u'a');
    // 1012 + 1 + 11 = 1024 characters, or 2048 bytes, with the name touching the end of the value.
    const std::u16string fullEndingInName = std::u16string(1012, u'a') + u'\0' + kName;
    struct Case {
        const char* name;
        std::u16string value;
        std::vector<std::u16string> entries;
    } cases[] = {
        {"two entries", Multi(u"a.dll\0b.dll\0\0"), {u"a.dll", u"b.dll"}},
        {"final nulls missing", Multi(u"a.dll\0b.dll"), {u"a.dll", u"b.dll"}},
        {"one final null missing", Multi(u"a.dll\0b.dll\0"), {u"a.dll", u"b.dll"}},
        {"one null", Multi(u"\0"), {}},
        {"nothing", std::u16string(), {}},
        {"one character without a null", Multi(u"a"), {}},
        {"empty entries between", Multi(u"\0\0a\0\0\0b\0\0"), {u"a", u"b"}},
        {"single characters", Multi(u"a\0b\0c\0\0"), {u"a", u"b", u"c"}},
        {"2048 bytes without a null", full, {full}},
        {"2048 bytes, last entry cut", fullEndingInName, {std::u16string(1012, u'a'), kName}},
    };
    for (const Case& c : cases) {
        INFO(c.name);
        GuardedValue value(c.value);
        EntryList list;
        REQUIRE(list.Parse(value.chars(), value.bytes()));
        // The inner parentheses hand doctest a plain bool, so it needs no way to print a vector of
        // strings.
        CHECK((Entries(list) == c.entries));
    }
}

TEST_CASE("a value larger than 2048 bytes or of an odd byte count is refused") {
    // The three values separate the two rules: 15 bytes are odd but small, 2050 are even but too
    // large, and 2047 are within the limit but odd.
    GuardedValue odd(Multi(u"a.dll\0\0"), 1);
    GuardedValue large(std::u16string(1025, u'a'));
    GuardedValue oddFull(std::u16string(1023, u'a'), 1);
    for (const GuardedValue* v : {&odd, &large, &oddFull}) {
        EntryList list;
        CHECK_FALSE(list.Parse(v->chars(), v->bytes()));
        char16_t out[load_list::kValueChars];
        // Starts at 7 so that the check for 0 below proves the refusal wrote the count.
        uint32_t bytes = 7;
        CHECK(load_list::PlanRegister(v->chars(), v->bytes(), kName.data(), 11, out, &bytes) == Outcome::kMalformed);
        CHECK(load_list::PlanUnregister(v->chars(), v->bytes(), kName.data(), 11, out, &bytes) == Outcome::kMalformed);
        CHECK(bytes == 0);
    }
}

TEST_CASE("a rebuilt value never exceeds its buffer, also from a value missing its nulls") {
    // 1012 characters without the final nulls: the room rule lets the name in,
    // the rebuilt value would need 1026 characters.
    const std::u16string stored = std::u16string(1000, u'a') + u'\0' + u"bcdefghijkl";
    REQUIRE(stored.size() == 1012);
    GuardedValue value(stored);
    // The eight marked characters past kValueChars would show a write beyond the size the planner
    // may use.
    std::vector<char16_t> out(load_list::kValueChars + 8, u'#');
    uint32_t bytes = 0;
    CHECK(load_list::PlanRegister(value.chars(), value.bytes(), kName.data(), 11, out.data(), &bytes) ==
          Outcome::kNoRoom);
    CHECK(bytes == 0);
    for (size_t i = load_list::kValueChars; i < out.size(); ++i) CHECK(out[i] == u'#');
}

TEST_CASE("a value holding the most entries (511) parses; one more finds no room, one fewer is written") {
    std::u16string stored;
    for (int i = 0; i < 511; ++i) stored += Multi(u"a\0");
    stored += u'\0';
    stored += u'\0';
    REQUIRE(stored.size() == 1024);
    GuardedValue value(stored);
    EntryList list;
    REQUIRE(list.Parse(value.chars(), value.bytes()));
    CHECK(list.count() == 511);
    char16_t out[load_list::kValueChars];
    uint32_t bytes = 0;
    CHECK(load_list::PlanRegister(value.chars(), value.bytes(), u"b", 1, out, &bytes) == Outcome::kNoRoom);
    CHECK(load_list::PlanUnregister(value.chars(), value.bytes(), u"A", 1, out, &bytes) == Outcome::kWrite);
    CHECK(bytes == 510 * 4 + 2);
}

TEST_CASE("an empty name or one holding a null is refused") {
    GuardedValue value(Multi(u"a.dll\0\0"));
    char16_t out[load_list::kValueChars];
    uint32_t bytes = 0;
    CHECK(load_list::PlanRegister(value.chars(), value.bytes(), u"", 0, out, &bytes) == Outcome::kMalformed);
    // A null inside the name would split it into two entries once stored.
    CHECK(load_list::PlanRegister(value.chars(), value.bytes(), u"a\0b", 3, out, &bytes) == Outcome::kMalformed);
}

TEST_CASE("letter case folds as msvcrt's _wcsicmp folds it") {
    for (unsigned c = 1; c <= 0xFFFF; ++c) {
        const wchar_t wc = static_cast<wchar_t>(c);
        // Each character meets its partner at the ASCII case distance, its lower and upper forms,
        // and its neighbour, since many alphabets place the two cases side by side.
        for (const wchar_t other : {static_cast<wchar_t>(c ^ 0x20), static_cast<wchar_t>(towlower(wc)),
                                    static_cast<wchar_t>(towupper(wc)), static_cast<wchar_t>(c + 1)}) {
            // Zero would compare an empty string. It arises from 0x20 with its bit flipped and
            // from 0xFFFF plus one.
            if (other == 0) continue;
            const wchar_t a[2] = {wc, 0};
            const wchar_t b[2] = {other, 0};
            const char16_t a16 = static_cast<char16_t>(wc);
            const char16_t b16 = static_cast<char16_t>(other);
            const bool expected = _wcsicmp(a, b) == 0;
            // Reporting only mismatches avoids an assertion for each of roughly 260,000 pairs.
            if (load_list::EqualIgnoringCase(&a16, 1, &b16, 1) != expected) {
                CAPTURE(c);
                CAPTURE(static_cast<unsigned>(other));
                FAIL_CHECK("folding differs");
            }
        }
    }
}
