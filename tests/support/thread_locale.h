#pragma once
// The calling thread's locale for a while. The narrow conversions follow its
// ANSI code page (CP_THREAD_ACP), so rows written for one code page hold
// whatever the system's is; the thread's own locale is put back after.
#include <windows.h>

namespace testing_support {

// US English, whose ANSI code page is 1252.
const LCID kUsEnglish = MAKELCID(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), SORT_DEFAULT);

class ScopedThreadLocale {
public:
    explicit ScopedThreadLocale(LCID locale) : saved_(GetThreadLocale()), set_(SetThreadLocale(locale) != 0) {}
    ~ScopedThreadLocale() { SetThreadLocale(saved_); }
    ScopedThreadLocale(const ScopedThreadLocale&) = delete;
    ScopedThreadLocale& operator=(const ScopedThreadLocale&) = delete;
    bool set() const { return set_; }

private:
    LCID saved_;
    bool set_;
};

// The ANSI code page of the calling thread's locale; 0 where it cannot be read.
inline UINT ThreadCodePage() {
    CPINFOEXW info = {};
    return GetCPInfoExW(CP_THREAD_ACP, 0, &info) ? info.CodePage : 0;
}

}  // namespace testing_support
