#pragma once
// The stand-in's own account of what it does, for tests and the demo to read:
// "moxrep_events.txt" beside the DLL, one CR LF line per event, each appended
// and closed before the call that made it goes on, so a reader in another
// process sees the line once the event has begun.
#include <windows.h>

#include <string>

class EventsFile {
public:
    explicit EventsFile(const std::wstring& path) : m_path(path) {}
    void Append(const char* format, ...) const;  // printf-style, without the line end

private:
    std::wstring m_path;
};
