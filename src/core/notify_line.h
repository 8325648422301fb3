#pragma once
// Notification lines to the product's pipe through the speed core's borrowed
// copy of the pipe handle. A line is formatted into 512 characters (a longer
// one is cut to 511) and sent, terminator included, as one message.
#include <windows.h>

// How long one line may take, its wait for its turn included. A listener that
// stops reading costs the line that finds it stalled at most this long; the
// line is then dropped, and so are the following ones without any wait until
// a write completes at once again.
constexpr DWORD kNotifyWriteTimeoutMs = 500;

// After a write found the pipe broken or not connected, a new client end is
// opened by the pipe's name at most this often; the lines in between are
// dropped.
constexpr DWORD kNotifyReopenEveryMs = 3000;

constexpr DWORD kNotifyNameCapacity = 256;  // 255 characters and the terminator

// What the lines to one pipe keep between them. Zero-filled it is a link
// without a name: it never reopens. Touched under the pipe's write lock only,
// except where noted.
struct NotifyLink {
    wchar_t name[kNotifyNameCapacity];  // the pipe's name as read at Initialize
    HANDLE reopened;                    // a client end opened here; ClearNotifyPipe closes it
    DWORD lastReopenTick;
    BOOL reopenTried;
    volatile LONG stalled;  // the last write ran out of time; also read without the lock, as a hint
    volatile LONG cleared;  // set by ClearNotifyPipe before it takes the lock: nothing is opened any more
};

// The client end as the module opens it: overlapped, so that a write that
// finds no room can be given up, and in message read mode. Null when the name
// opens nothing or what it opens refuses message mode (a plain file, a
// byte-mode pipe); nothing is left open then. refusedMessageMode, if given,
// tells the second case.
HANDLE OpenNotifyClient(const wchar_t* name, bool* refusedMessageMode = nullptr);

// The name a broken pipe is reopened by. An endpoint that refuses message
// mode is never reopened: neither at Initialize nor after a reopen meets one.
void KeepNotifyPipeName(NotifyLink* link, const wchar_t* name);

// Writes of verdicts on several threads never interleave: one write at a
// time, the handle read under the same lock. A write that finds the pipe
// broken takes the core's copy of the handle away; a later line opens the
// pipe again by the link's name when a reopen is due.
void SendNotifyLine(HANDLE* pipe, NotifyLink* link, const wchar_t* format, ...);

// Clears the copy at once, then waits under that lock for the one write in
// flight (at most kNotifyWriteTimeoutMs) and closes a handle the link
// reopened: once it returns, no write uses the old handle any more, its owner
// may close it, and the link opens nothing again.
void ClearNotifyPipe(HANDLE* pipe, NotifyLink* link);
