/*
 * Calls the bounded string helpers, the narrowing conversion and the GUID comparison on small
 * fixed inputs and compares the results with literals. The copy, append and format tests check two
 * things after a call: the HRESULT and the text left in the buffer, because a cut still has to
 * leave a terminated prefix. Capacities count wide characters including the terminator, so "abc"
 * needs 4. Each test uses buffers of its own, so their order does not matter.
 */
#include <doctest/doctest.h>

#include <string>

#include "common/bounded_string.h"
#include "common/hresults.h"
#include "common/interface_ids.h"
#include "common/narrow_text.h"

namespace {
constexpr wchar_t kFill = L'#';

struct CopyCase {
    const char* name;
    size_t capacity;
    const wchar_t* source;
    HRESULT expected;
    const wchar_t* text;  // what the buffer holds afterwards
};
}  // namespace

TEST_CASE("CopyBounded fits, cuts and refuses as the capacity says") {
    const CopyCase cases[] = {
        {"capacity 0", 0, L"abc", hr::kInvalidArg, L"########"},
        {"exact fit", 4, L"abc", hr::kOk, L"abc"},
        {"one short", 3, L"abc", hr::kInsufficientBuffer, L"ab"},
        {"capacity 1", 1, L"abc", hr::kInsufficientBuffer, L""},
        {"empty source", 1, L"", hr::kOk, L""},
        {"roomy", 8, L"abc", hr::kOk, L"abc"},
    };
    for (const CopyCase& c : cases) {
        CAPTURE(c.name);
        // Eight fill characters and a terminator. No row's capacity exceeds 8, so every permitted
        // write stays inside the array.
        wchar_t buffer[9];
        // wstring::copy writes no terminator, so the next line adds it. With capacity 0 all eight
        // fill characters must survive, which shows that a refused call leaves the buffer
        // untouched.
        std::wstring(8, kFill).copy(buffer, 8);
        buffer[8] = L'\0';
        CHECK(CopyBounded(buffer, c.capacity, c.source) == c.expected);
        CHECK(std::wstring(buffer) == c.text);
    }
}

// The capacity is that of the whole buffer, not of the free part: "ab" plus "cd" plus the
// terminator needs 5, and with 4 just "c" still fits.
TEST_CASE("AppendBounded appends with the capacity that remains") {
    struct Case {
        const char* name;
        const wchar_t* start;
        size_t capacity;
        const wchar_t* tail;
        HRESULT expected;
        const wchar_t* text;
    } cases[] = {
        {"fits exactly", L"ab", 5, L"cd", hr::kOk, L"abcd"},
        {"one short", L"ab", 4, L"cd", hr::kInsufficientBuffer, L"abc"},
        {"full already", L"abc", 4, L"d", hr::kInsufficientBuffer, L"abc"},
        {"capacity 0", L"ab", 0, L"cd", hr::kInvalidArg, L"ab"},
        {"no terminator within capacity", L"abcd", 3, L"x", hr::kInvalidArg, L"abcd"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        wchar_t buffer[16] = {};
        wcscpy(buffer, c.start);
        // In the last row the first 3 characters of "abcd" hold no terminator, so the end of the
        // text cannot be found within the capacity. The call is refused and the text stays as it
        // was.
        CHECK(AppendBounded(buffer, c.capacity, c.tail) == c.expected);
        CHECK(std::wstring(buffer) == c.text);
    }
}

TEST_CASE("FormatBounded writes what the MS runtime writes") {
    wchar_t buffer[64];
    SUBCASE("wide %s and %d") {
        // In a wide format the MS runtime reads %s as a wide string, where standard C would expect
        // a narrow one.
        CHECK(FormatBounded(buffer, 64, L"[%d] %s\n", -3, L"C:\\WINDOWS\\a.dll") == hr::kOk);
        CHECK(std::wstring(buffer) == L"[-3] C:\\WINDOWS\\a.dll\n");
    }
    SUBCASE("%I64d of a 64-bit number") {
        CHECK(FormatBounded(buffer, 64, L"%I64d", static_cast<long long>(604800)) == hr::kOk);
        CHECK(std::wstring(buffer) == L"604800");
        // This value does not fit in 32 bits, so a conversion that read just the lower half would
        // print another number.
        CHECK(FormatBounded(buffer, 64, L"%I64d", -5000000000LL) == hr::kOk);
        CHECK(std::wstring(buffer) == L"-5000000000");
    }
    SUBCASE("process id line") {
        CHECK(FormatBounded(buffer, 64, L"add_proc_id %d", 1234) == hr::kOk);
        CHECK(std::wstring(buffer) == L"add_proc_id 1234");
    }
}

TEST_CASE("FormatBounded bounds: exact fit, cut, capacity limits") {
    wchar_t buffer[8];
    CHECK(FormatBounded(buffer, 4, L"%s", L"abc") == hr::kOk);
    CHECK(std::wstring(buffer) == L"abc");
    CHECK(FormatBounded(buffer, 3, L"%s", L"abc") == hr::kInsufficientBuffer);
    CHECK(std::wstring(buffer) == L"ab");
    // Capacity 1 has room for the terminator alone, so the result is a cut to the empty string,
    // not a refusal.
    CHECK(FormatBounded(buffer, 1, L"x") == hr::kInsufficientBuffer);
    CHECK(buffer[0] == L'\0');
    CHECK(FormatBounded(buffer, 0, L"x") == hr::kInvalidArg);
    // One more than the largest 32-bit int. The real buffer has 8 characters, so the capacity must
    // be refused before it is relied on.
    CHECK(FormatBounded(buffer, static_cast<size_t>(2147483647) + 1, L"x") == hr::kInvalidArg);
}

TEST_CASE("FormatBounded cuts a 600-character line to 511 characters") {
    // The full line would be 4 + 600 + 1 = 605 characters. 511 and the terminator fit, so the
    // prefix survives and the newline is lost.
    std::wstring path(600, L'p');
    wchar_t line[512];
    CHECK(FormatBounded(line, 512, L"[%d] %s\n", 2, path.c_str()) == hr::kInsufficientBuffer);
    const std::wstring text(line);
    CHECK(text.size() == 511);
    CHECK(text.substr(0, 4) == L"[2] ");
}

TEST_CASE("ToNarrow converts with the ANSI code page") {
    CHECK(std::string(ToNarrow(L"C:\\WINDOWS\\notepad.exe").c_str()) == "C:\\WINDOWS\\notepad.exe");
    CHECK(std::string(ToNarrow(L"").c_str()).empty());
    CHECK(std::string(ToNarrow(nullptr).c_str()).empty());
}

TEST_CASE("interface identifiers compare over all 16 bytes") {
    GUID g = IID_ISpeedup;
    CHECK(SameGuid(g, IID_ISpeedup));
    // Changes the last of the 16 bytes, which a comparison that stopped early would miss.
    g.Data4[7] ^= 1;
    CHECK_FALSE(SameGuid(g, IID_ISpeedup));
    CHECK_FALSE(SameGuid(IID_ISpeedup, IID_IQorServiceEvent));
    CHECK(IID_IMoxIpc.Data1 == 0x578F6902);
    CHECK(IID_IMoxCheckerList.Data4[7] == 0x25);
}
