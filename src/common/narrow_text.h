#pragma once
// Wide to ANSI conversion for the narrow log files.
#include <windows.h>

// Owns the converted text; an empty string when the conversion or its
// allocation failed.
class NarrowText {
public:
    explicit NarrowText(char* text) : text_(text) {}
    NarrowText(NarrowText&& other) noexcept : text_(other.text_) { other.text_ = nullptr; }
    NarrowText(const NarrowText&) = delete;
    NarrowText& operator=(const NarrowText&) = delete;
    ~NarrowText();
    const char* c_str() const { return text_ ? text_ : ""; }
    char* data() { return text_; }  // null when empty by failure

private:
    char* text_;
};

// WideCharToMultiByte with the thread's ANSI code page, into a buffer of
// 2 x (length + 1) bytes.
NarrowText ToNarrow(const wchar_t* text);

// A file name for a log line: as ToNarrow, but without best fit: a character
// without an exact form in the code page is shown as '?', and so is every
// control character (below 0x20), so that a name can neither end its line,
// begin one of its own, nor pass for another path. '?' cannot occur in a
// Win32 file name.
constexpr char kControlPlaceholder = '?';
NarrowText ToNarrowName(const wchar_t* name);
