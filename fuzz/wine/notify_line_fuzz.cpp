// Fuzz target: the lines SendNotifyLine builds, as the product's listener
// reads them from a message-mode pipe: one message per line, the formatted
// text cut to 511 characters, then one terminator, nothing else.
//
// Input layout:
//   byte 0      bit 0 set: one of the core's own line formats (bit 1: the
//               failed-write one), else a format program (format_program.h)
//   core's:     bytes 1-4 the verdict, 5-8 the error code, byte 9 how often
//               the path repeats (mod 8, plus 1), then the path (UTF-16LE,
//               up to its first null)
#include <windows.h>
#include <stdio.h>

#include <string>

#include "core/notify_line.h"
#include "format_program.h"
#include "fuzz_target.h"

std::vector<std::string> FuzzTokens() {
    std::vector<std::string> t = FormatTokens();
    for (const char* s : {"\x01", "\x03"}) t.push_back(s);
    t.push_back(WideBytes(L"C:\\windows\\system32\\"));
    t.push_back(WideBytes(L"\xD83D\xDE00"));  // a surrogate pair
    return t;
}

namespace {

constexpr size_t kLineChars = 511;

// The listener's end and the module's client end of one pipe, made once.
struct Listener {
    HANDLE server = INVALID_HANDLE_VALUE;
    HANDLE client = nullptr;
    NotifyLink link = {};  // no name: never reopened
    Listener() {
        wchar_t name[64];
        _snwprintf(name, 64, L"\\\\.\\pipe\\speedup-fuzz-notify-%lu", GetCurrentProcessId());
        name[63] = L'\0';
        server = CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                                  0, 64 * 1024, 0, nullptr);
        if (server == INVALID_HANDLE_VALUE) return;
        client = OpenNotifyClient(name);
        if (client != nullptr && !ConnectNamedPipe(server, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
            client = nullptr;
        }
    }
    bool ready() const { return server != INVALID_HANDLE_VALUE && client != nullptr; }
};

Listener g_listener;

std::wstring Repeated(const std::wstring& s, size_t times) {
    std::wstring r;
    for (size_t i = 0; i < times; ++i) r += s;
    return r;
}

// Reads the one message the line made and checks it against the text.
void CheckMessage(const std::wstring& expected) {
    static wchar_t message[4096];
    DWORD read = 0;
    DWORD waiting = 0;
    Require(PeekNamedPipe(g_listener.server, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0,
            "a line arrives as a message");
    Require(ReadFile(g_listener.server, message, sizeof message, &read, nullptr) != 0, "the line is one whole message");
    const size_t chars = expected.size() < kLineChars ? expected.size() : kLineChars;
    Require(read == (chars + 1) * sizeof(wchar_t), "the message is the text cut to 511 characters and its terminator");
    Require(memcmp(message, expected.data(), chars * sizeof(wchar_t)) == 0, "the message holds the formatted text");
    Require(message[chars] == L'\0', "the message ends with the terminator");
    Require(PeekNamedPipe(g_listener.server, nullptr, 0, nullptr, &waiting, nullptr) && waiting == 0,
            "one message per line");
}

uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

std::wstring Decimal(int32_t v) { return format_program::Signed(v); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || !g_listener.ready()) return 0;
    HANDLE pipe = g_listener.client;
    if ((data[0] & 1) == 0) {
        const FormatProgram program = DecodeFormat(data + 1, size - 1);
        CallWithSlots(program, [&](const wchar_t* format, auto... slots) {
            SendNotifyLine(&pipe, &g_listener.link, format, slots...);
            return 0;
        });
        Require(pipe == g_listener.client, "a line that went through keeps the pipe");
        CheckMessage(program.expected);
        return 0;
    }
    if (size < 10) return 0;
    const int32_t verdict = static_cast<int32_t>(U32(data + 1));
    const int32_t code = static_cast<int32_t>(U32(data + 5));
    const std::wstring path = Repeated(WideTextOf(data + 10, size - 10), data[9] % 8 + 1);
    std::wstring expected = L"[" + Decimal(verdict) + L"] " + path;
    if ((data[0] & 2) == 0) {
        SendNotifyLine(&pipe, &g_listener.link, L"[%d] %s\n", verdict, path.c_str());
        expected += L"\n";
    } else {
        SendNotifyLine(&pipe, &g_listener.link, L"[%d] %s write failed <%d>!\n", verdict, path.c_str(), code);
        expected += L" write failed <" + Decimal(code) + L">!\n";
    }
    Require(pipe == g_listener.client, "a line that went through keeps the pipe");
    CheckMessage(expected);
    return 0;
}
