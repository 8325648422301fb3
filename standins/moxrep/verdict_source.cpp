#include "verdict_source.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {
long long NowSeconds() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER value;
    value.LowPart = now.dwLowDateTime;
    value.HighPart = now.dwHighDateTime;
    // FILETIME counts 100-nanosecond steps, ten million to the second. The stamps in the cache
    // file use this same scale.
    return static_cast<long long>(value.QuadPart / 10000000ULL);
}

std::string HexOf(const BYTE* digest16) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        // High half first, then low: the byte 0xA7 becomes "a7".
        text += kHex[digest16[i] >> 4];
        text += kHex[digest16[i] & 15];
    }
    return text;
}

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Appends to *bytes, and returns false only when the file cannot be opened; an empty file is a
// success.
bool ReadWhole(const std::wstring& path, std::string* bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof(chunk), &got, nullptr) && got > 0) bytes->append(chunk, got);
    CloseHandle(file);
    return true;
}

// Splits text into lines of whitespace-separated words.
std::vector<std::vector<std::string>> WordsByLine(const std::string& text) {
    std::vector<std::vector<std::string>> lines(1);
    std::string word;
    // The added newline ends a last word that has no line break after it. It also leaves an empty
    // line at the end of the result, so callers must check the word count before they index.
    for (char c : text + "\n") {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!word.empty()) lines.back().push_back(word);
            word.clear();
            if (c == '\n') lines.emplace_back();
        } else {
            word += c;
        }
    }
    return lines;
}
}  // namespace

VerdictSource::VerdictSource()
    : m_defaultVerdict(2),
      m_lateBy(0),
      m_delayMs(0),
      m_burst(0),
      m_upperCase(false),
      m_enabled(false),
      m_periodVirus(0),
      m_periodNoExist(0),
      m_periodPending(0),
      m_periodNormal(0),
      m_periodDoubtful(0),
      m_periodAutoSafe(0) {
    InitializeCriticalSection(&m_lock);
}

VerdictSource::~VerdictSource() { DeleteCriticalSection(&m_lock); }

void VerdictSource::LoadRules(const std::wstring& rulesFile) {
    std::string text;
    if (!ReadWhole(rulesFile, &text)) return;
    EnterCriticalSection(&m_lock);
    for (const std::vector<std::string>& words : WordsByLine(text)) {
        if (words.size() == 1 && words[0] == "upper") m_upperCase = true;
        if (words.size() < 2 || words[0][0] == '#') continue;
        if (TakePacingRule(words)) continue;
        const LONG verdict = strtol(words[1].c_str(), nullptr, 10);
        if (words[0] == "*") {
            m_defaultVerdict = verdict;
        } else {
            m_rules.emplace_back(Lower(words[0]), verdict);
        }
    }
    LeaveCriticalSection(&m_lock);
}

// "late N", "delay MS" and "burst N"; a negative number counts as 0.
bool VerdictSource::TakePacingRule(const std::vector<std::string>& words) {
    const struct {
        const char* name;
        LONG VerdictSource::*field;
    } rules[] = {
        {"late", &VerdictSource::m_lateBy},
        {"delay", &VerdictSource::m_delayMs},
        {"burst", &VerdictSource::m_burst},
    };
    for (const auto& rule : rules) {
        if (words[0] != rule.name) continue;
        const LONG value = strtol(words[1].c_str(), nullptr, 10);
        this->*rule.field = value > 0 ? value : 0;
        return true;
    }
    return false;
}

// Returns false for a name it does not know. Naming the cache file loads it at once, replacing the
// entries in memory, so entries not yet committed are lost.
bool VerdictSource::SetParam(const wchar_t* name, const wchar_t* value) {
    struct Period {
        const wchar_t* name;
        long long VerdictSource::*field;
    } periods[] = {
        {L"md5_cache_period_virus", &VerdictSource::m_periodVirus},
        {L"md5_cache_period_no_exist", &VerdictSource::m_periodNoExist},
        {L"md5_cache_period_pending", &VerdictSource::m_periodPending},
        {L"md5_cache_period_normal", &VerdictSource::m_periodNormal},
        {L"md5_cache_period_doubtful", &VerdictSource::m_periodDoubtful},
        {L"md5_cache_period_auto_scan_safe", &VerdictSource::m_periodAutoSafe},
    };
    EnterCriticalSection(&m_lock);
    bool known = true;
    if (wcscmp(name, L"md5_cache_file") == 0) {
        m_cacheFile = value;
        LoadCache();
    } else if (wcscmp(name, L"md5_enable_cache") == 0) {
        // Any value other than exactly "0" turns the cache on.
        m_enabled = wcscmp(value, L"0") != 0;
    } else {
        known = false;
        for (const Period& period : periods) {
            if (wcscmp(name, period.name) == 0) {
                this->*period.field = _wcstoi64(value, nullptr, 10);
                known = true;
            }
        }
    }
    LeaveCriticalSection(&m_lock);
    return known;
}

// Lifetime in seconds for a cached verdict. Values without a case of their own, such as 3, 5 or
// -7, share the doubtful period.
long long VerdictSource::PeriodOf(LONG verdict) const {
    if (verdict >= -6 && verdict <= -1) return m_periodVirus;
    switch (verdict) {
        case 0: return m_periodNoExist;
        case 1: return m_periodPending;
        case 2: return m_periodNormal;
        case 4: return m_periodAutoSafe;
        default: return m_periodDoubtful;
    }
}

// The pointer leads into m_entries, so it must not be used after entries are added or cleared, or
// once the lock is released.
VerdictSource::Entry* VerdictSource::Find(const std::string& md5) {
    for (Entry& entry : m_entries) {
        if (entry.md5 == md5) return &entry;
    }
    return nullptr;
}

LONG VerdictSource::VerdictFor(const BYTE* digest16) {
    const std::string md5 = HexOf(digest16);
    const long long now = NowSeconds();
    EnterCriticalSection(&m_lock);
    Entry* cached = m_enabled ? Find(md5) : nullptr;
    LONG verdict = m_defaultVerdict;
    // With a period of 60 and a stamp of 1000, the entry still answers at 1059 and the rules are
    // asked again at 1060. With a period of 0, an entry stamped now or earlier is already stale.
    if (cached != nullptr && now - cached->stamp < PeriodOf(cached->verdict)) {
        verdict = cached->verdict;
    } else {
        for (const std::pair<std::string, LONG>& rule : m_rules) {
            // There is no early exit, so the last of several rules for the same digest wins.
            if (rule.first == md5) verdict = rule.second;
        }
        if (cached != nullptr) {
            // The stale entry is renewed in place, which restarts its period and avoids a second
            // entry for the digest.
            cached->verdict = verdict;
            cached->stamp = now;
        } else if (m_enabled) {
            m_entries.push_back(Entry{md5, verdict, now});
        }
    }
    LeaveCriticalSection(&m_lock);
    return verdict;
}

// Cache file lines: "md5hex verdict stamp".
void VerdictSource::LoadCache() {
    // Cleared before the read, so a missing file means an empty cache and not the entries of the
    // previous one.
    m_entries.clear();
    std::string text;
    if (!ReadWhole(m_cacheFile, &text)) return;
    for (const std::vector<std::string>& words : WordsByLine(text)) {
        // Damaged lines are dropped one by one. The length check also keeps every digest at the 32
        // characters that Commit's line buffer counts on.
        if (words.size() != 3 || words[0].size() != 32) continue;
        m_entries.push_back(Entry{Lower(words[0]), strtol(words[1].c_str(), nullptr, 10),
                                  _strtoi64(words[2].c_str(), nullptr, 10)});
    }
}

// Returns S_FALSE when no cache file has been named. The lock is held throughout, so two commits
// on this object cannot write the same temporary file at once.
HRESULT VerdictSource::Commit() {
    EnterCriticalSection(&m_lock);
    if (m_cacheFile.empty()) {
        LeaveCriticalSection(&m_lock);
        return S_FALSE;
    }
    std::string text;
    for (const Entry& entry : m_entries) {
        // The longest line takes 32 + 1 + 11 + 1 + 20 + 2 = 67 characters, well within the buffer.
        char line[96];
        _snprintf(line, sizeof(line) - 1, "%s %ld %I64d\r\n", entry.md5.c_str(), entry.verdict, entry.stamp);
        line[sizeof(line) - 1] = '\0';
        text += line;
    }
    // A reader sees the old file or the new one, never half of one.
    const std::wstring temp = m_cacheFile + L".tmp";
    HRESULT result = E_FAIL;
    HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        // The data is flushed to disk before the rename, so the new name does not come to stand
        // for contents still waiting to be written.
        const BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                        written == text.size() && FlushFileBuffers(file);
        // The file was opened without sharing, so it has to be closed before it can be renamed or
        // deleted.
        CloseHandle(file);
        if (ok && MoveFileExW(temp.c_str(), m_cacheFile.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            result = S_OK;
        } else {
            DeleteFileW(temp.c_str());
        }
    }
    LeaveCriticalSection(&m_lock);
    return result;
}
