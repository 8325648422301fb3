#pragma once
// Notification lines to the product's pipe through the speed core's borrowed
// copy of the pipe handle. A line is formatted into 512 characters (a longer
// one is cut to 511) and sent, terminator included, as one message.
#include <windows.h>

// How long one line may take, its wait for its turn included. A listener that
// stops reading costs each line at most this long; the line is then dropped.
constexpr DWORD kNotifyWriteTimeoutMs = 500;

// Writes of verdicts on several threads never interleave: one write at a time,
// the handle read under the same lock. The pipe is opened for overlapped I/O,
// so a write that finds no room can be given up; its result is not examined.
void SendNotifyLine(HANDLE* pipe, const wchar_t* format, ...);

// Clears the copy at once, then waits under that lock for the one write in
// flight (at most kNotifyWriteTimeoutMs): once it returns, no write uses the
// old handle any more, and its owner may close it.
void ClearNotifyPipe(HANDLE* pipe);
