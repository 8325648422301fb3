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

// A file name for a log line: as ToNarrow, with every control character
// (below 0x20) shown as '?', so that a name can neither end its line nor begin
// one of its own. '?' cannot occur in a Win32 file name, and it is what the
// conversion already shows for a character the code page lacks.
constexpr char kControlPlaceholder = '?';
NarrowText ToNarrowName(const wchar_t* name);
