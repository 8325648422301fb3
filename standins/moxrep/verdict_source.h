#pragma once
// Where the stand-in checker list gets its verdicts: the MD5 cache when its
// entry is younger than the period of its verdict, else the rules file
// beside the DLL ("md5hex verdict" lines, "* verdict" for the default; no
// file: verdict 2). Commit writes the cache file atomically. More lines of
// the rules make the answers those of a slow, remote checker: "late N" holds
// each answer until N more files have been submitted after it, "delay MS"
// until a Flush at least MS ms after its submission, "burst N" until N are
// held, and "upper" gives the answer's path in upper case.
#include <windows.h>

#include <string>
#include <vector>

class VerdictSource {
public:
    VerdictSource();
    ~VerdictSource();
    VerdictSource(const VerdictSource&) = delete;
    VerdictSource& operator=(const VerdictSource&) = delete;

    void LoadRules(const std::wstring& rulesFile);
    // Takes the cache settings ("md5_cache_file", "md5_cache_period_*",
    // "md5_enable_cache"); false for a name that is not a cache setting.
    bool SetParam(const wchar_t* name, const wchar_t* value);
    LONG VerdictFor(const BYTE* digest16);
    HRESULT Commit();  // S_FALSE without a cache file
    LONG LateBy() const { return m_lateBy; }
    DWORD DelayMs() const { return static_cast<DWORD>(m_delayMs); }
    size_t Burst() const { return static_cast<size_t>(m_burst); }
    bool UpperCase() const { return m_upperCase; }

private:
    struct Entry {
        std::string md5;
        LONG verdict;
        long long stamp;  // seconds since 1601
    };
    long long PeriodOf(LONG verdict) const;
    bool TakePacingRule(const std::vector<std::string>& words);
    void LoadCache();
    Entry* Find(const std::string& md5);

    CRITICAL_SECTION m_lock;
    std::vector<std::pair<std::string, LONG>> m_rules;
    LONG m_defaultVerdict;
    LONG m_lateBy;
    LONG m_delayMs;
    LONG m_burst;
    bool m_upperCase;
    std::vector<Entry> m_entries;
    std::wstring m_cacheFile;
    bool m_enabled;
    long long m_periodVirus, m_periodNoExist, m_periodPending, m_periodNormal, m_periodDoubtful, m_periodAutoSafe;
};
