#pragma once
// One notification line to the product's pipe: formatted into 512 characters
// (a longer line is cut to 511) and sent, terminator included, as one message.
#include <windows.h>

// Lines from verdicts on several threads never interleave: one write at a time.
// The result of the write is not examined.
void SendNotifyLine(HANDLE pipe, const wchar_t* format, ...);
