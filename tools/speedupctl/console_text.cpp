/*
 * Writes the tool's text to standard output or standard error and turns digests into hex. PrintOut
 * and PrintError both go through WriteText, which picks the encoding on each call by asking
 * whether the handle is a console.
 */
#include "console_text.h"

#include <windows.h>

namespace {

void WriteText(DWORD which, const std::wstring& text) {
    HANDLE out = GetStdHandle(which);
    if (out == nullptr || out == INVALID_HANDLE_VALUE || text.empty()) return;
    DWORD mode = 0;
    DWORD written = 0;
    // GetConsoleMode fails for a file or pipe, so its result serves as the test for a console.
    if (GetConsoleMode(out, &mode)) {
        WriteConsoleW(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    if (size <= 0) return;
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &bytes[0], size, nullptr, nullptr);
    WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace

void PrintOut(const std::wstring& text) { WriteText(STD_OUTPUT_HANDLE, text); }
void PrintError(const std::wstring& text) { WriteText(STD_ERROR_HANDLE, text); }

std::wstring HexDigest(const unsigned char* digest16) {
    static const wchar_t digits[] = L"0123456789abcdef";
    std::wstring hex;
    for (int i = 0; i < 16; ++i) {
        // High nibble first: byte 0x3f gives "3f", and 16 bytes give 32 digits.
        hex += digits[digest16[i] >> 4];
        hex += digits[digest16[i] & 15];
    }
    return hex;
}
