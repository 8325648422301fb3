#pragma once
// Notification lines to the product's pipe through the speed core's borrowed
// copy of the pipe handle. A line is formatted into 512 characters (a longer
// one is cut to 511) and sent, terminator included, as one message.
#include <windows.h>

// Writes of verdicts on several threads never interleave: one write at a time,
// the handle read under the same lock. The result of the write is not examined.
void SendNotifyLine(HANDLE* pipe, const wchar_t* format, ...);

// Clears the copy under that lock: once it returns, no write uses the old
// handle any more, and its owner may close it.
void ClearNotifyPipe(HANDLE* pipe);
