#include "events_file.h"

#include <stdarg.h>
#include <stdio.h>

#include "scoped_handle.h"

void EventsFile::Append(const char* format, ...) const {
    char line[256];
    va_list args;
    va_start(args, format);
    const int length = _vsnprintf(line, sizeof(line) - 3, format, args);
    va_end(args);
    if (length < 0) return;
    line[length] = '\r';
    line[length + 1] = '\n';
    // Appending opens share everything, so a reader or a second list never blocks it.
    const ScopedHandle file(CreateFileW(m_path.c_str(), FILE_APPEND_DATA,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return;
    DWORD written = 0;
    WriteFile(file.get(), line, static_cast<DWORD>(length + 2), &written, nullptr);
}
