#include <wchar.h>

#include "commands.h"
#include "console_text.h"
#include "content_digest.h"

namespace {

// md5sum's line: a name holding a backslash or a line break is escaped and
// the line then starts with a backslash, so "md5sum -c" reads it back.
std::wstring Md5sumLine(const std::wstring& hex, const wchar_t* path) {
    std::wstring name;
    bool escaped = false;
    for (const wchar_t* p = path; *p; ++p) {
        switch (*p) {
            case L'\\': name += L"\\\\"; escaped = true; break;
            case L'\n': name += L"\\n"; escaped = true; break;
            case L'\r': name += L"\\r"; escaped = true; break;
            default: name += *p; break;
        }
    }
    return (escaped ? L"\\" : L"") + hex + L"  " + name + L"\n";
}

// "-" is standard input, as for md5sum.
bool DigestOf(const wchar_t* name, unsigned char digest[16], std::wstring* reason) {
    if (wcscmp(name, L"-") == 0) return StreamDigest(GetStdHandle(STD_INPUT_HANDLE), digest, reason);
    return ContentDigest(name, digest, reason);
}

}  // namespace

int HashCommand(int count, wchar_t** files) {
    int code = 0;
    for (int i = 0; i < count; ++i) {
        unsigned char digest[16];
        std::wstring reason;
        if (!DigestOf(files[i], digest, &reason)) {
            ReportFailure(files[i], reason);
            code = 1;
            continue;
        }
        PrintOut(Md5sumLine(HexDigest(digest), files[i]));
    }
    return code;
}
