// File names as the narrow log shows them: no look-alike stands in for a
// character the code page lacks.
#include <doctest/doctest.h>

#include <string>

#include "common/narrow_text.h"
#include "thread_locale.h"

using namespace testing_support;

TEST_CASE("a name's characters without an exact narrow form show as '?', never as a look-alike") {
    // The rows are written for code page 1252, the one of US English, whatever the system's is.
    const ScopedThreadLocale english(kUsEnglish);
    REQUIRE(english.set());
    REQUIRE(ThreadCodePage() == 1252);
    struct Row {
        const wchar_t* name;
        const char* shown;
    } rows[] = {
        {L"C:\\w\\system32\xFF3Ckernel32.dll", "C:\\w\\system32?kernel32.dll"},  // fullwidth reverse solidus, best fit '\'
        {L"C:\\w\\evil\x2215..\x2215notepad.exe", "C:\\w\\evil?..?notepad.exe"},  // division slash, best fit '/'
        {L"C:\\w\\\x0416\x0443\x0440\x043d\x0430\x043b.dll", "C:\\w\\??????.dll"},  // Cyrillic
        {L"C:\\w\\\xFF41\xFF44\xFF4D\xFF49\xFF4E.exe", "C:\\w\\?????.exe"},  // fullwidth Latin, best fit "admin"
        {L"C:\\w\\a\r\nb\x01.dll", "C:\\w\\a??b?.dll"},  // control characters
        {L"C:\\w\\\x00e9t\x00e9.dll", "C:\\w\\\xe9t\xe9.dll"},  // exact in the code page: kept
    };
    for (const Row& row : rows) {
        CAPTURE(row.shown);
        CHECK(std::string(ToNarrowName(row.name).c_str()) == row.shown);
    }
}
