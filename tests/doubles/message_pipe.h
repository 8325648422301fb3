#pragma once
// A message-mode pipe for the tests: the server end collects every message on
// a reader thread; the client end is opened as the service opens the product's
// notification pipe. Waits are bounded.
#include <windows.h>

#include <string>
#include <vector>

namespace doubles {

class MessagePipe {
public:
    // Creates the server end; Connect opens the client end in message mode.
    explicit MessagePipe(const wchar_t* tag) : MessagePipe(UniqueName(tag), kExactName) {}
    // A listener on a given name, as one that comes back after a restart.
    enum ExactName { kExactName };
    MessagePipe(const std::wstring& name, ExactName) : name_(name) {
        InitializeCriticalSection(&lock_);
        arrived_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        server_ = CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                   1, 65536, 65536, 0, nullptr);
    }
    ~MessagePipe() {
        CloseClient();
        if (reader_ != nullptr) {
            WaitForSingleObject(reader_, 10000);
            CloseHandle(reader_);
        }
        if (server_ != INVALID_HANDLE_VALUE) CloseHandle(server_);
        CloseHandle(arrived_);
        DeleteCriticalSection(&lock_);
    }
    MessagePipe(const MessagePipe&) = delete;
    MessagePipe& operator=(const MessagePipe&) = delete;

    const std::wstring& name() const { return name_; }
    bool created() const { return server_ != INVALID_HANDLE_VALUE; }

    // Starts reading; a client (ours or the module's) is expected to connect.
    void Listen() { reader_ = CreateThread(nullptr, 0, &MessagePipe::ReadAll, this, 0, nullptr); }

    HANDLE Connect() {
        Listen();
        client_ = CreateFileW(name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (client_ == INVALID_HANDLE_VALUE) {
            client_ = nullptr;
            return nullptr;
        }
        DWORD mode = PIPE_READMODE_MESSAGE;
        SetNamedPipeHandleState(client_, &mode, nullptr, nullptr);
        return client_;
    }
    void CloseClient() {
        if (client_ != nullptr) CloseHandle(client_);
        client_ = nullptr;
    }
    // The listener goes away: its end is disconnected and closed, so the
    // next write of a client finds the pipe broken.
    void Stop() {
        if (server_ == INVALID_HANDLE_VALUE) return;
        DisconnectNamedPipe(server_);  // ends the reader's read
        if (reader_ != nullptr) {
            WaitForSingleObject(reader_, 10000);
            CloseHandle(reader_);
            reader_ = nullptr;
        }
        CloseHandle(server_);
        server_ = INVALID_HANDLE_VALUE;
    }

    // Every message whole, as raw wide characters (the terminator included).
    std::vector<std::wstring> Messages() {
        EnterCriticalSection(&lock_);
        std::vector<std::wstring> copy = messages_;
        LeaveCriticalSection(&lock_);
        return copy;
    }
    bool WaitForCount(size_t count, DWORD timeout_ms = 10000) {
        const DWORD start = GetTickCount();
        while (Messages().size() < count) {
            const DWORD spent = GetTickCount() - start;
            if (spent >= timeout_ms) return false;
            WaitForSingleObject(arrived_, timeout_ms - spent);
        }
        return true;
    }
    // Messages sent before the marker are all in once the marker has arrived.
    std::vector<std::wstring> MessagesBeforeMarker() {
        static const wchar_t kMarker[] = L"--marker--";
        DWORD written = 0;
        WriteFile(client_, kMarker, sizeof(kMarker), &written, nullptr);
        const DWORD start = GetTickCount();
        for (;;) {
            std::vector<std::wstring> all = Messages();
            for (size_t i = 0; i < all.size(); ++i) {
                if (all[i] == std::wstring(kMarker, sizeof(kMarker) / sizeof(wchar_t))) {
                    all.resize(i);
                    EnterCriticalSection(&lock_);
                    messages_.erase(messages_.begin(), messages_.begin() + static_cast<long>(i) + 1);
                    LeaveCriticalSection(&lock_);
                    return all;
                }
            }
            if (GetTickCount() - start > 10000) return {L"(no marker)"};
            WaitForSingleObject(arrived_, 1000);
        }
    }
    // The server sees the client's end closed.
    bool WaitForDisconnect(DWORD timeout_ms = 10000) {
        return reader_ != nullptr && WaitForSingleObject(reader_, timeout_ms) == WAIT_OBJECT_0;
    }

private:
    static std::wstring UniqueName(const wchar_t* tag) {
        static LONG counter = 0;
        wchar_t name[128];
        wsprintfW(name, L"\\\\.\\pipe\\speedup-%s-%lu-%ld", tag, GetCurrentProcessId(), InterlockedIncrement(&counter));
        return name;
    }
    static DWORD WINAPI ReadAll(void* self) {
        MessagePipe* pipe = static_cast<MessagePipe*>(self);
        if (!ConnectNamedPipe(pipe->server_, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return 1;
        char buffer[8192];
        std::string message;
        for (;;) {
            DWORD got = 0;
            const BOOL ok = ReadFile(pipe->server_, buffer, sizeof(buffer), &got, nullptr);
            if (!ok && GetLastError() != ERROR_MORE_DATA) return 0;
            message.append(buffer, got);
            if (!ok) continue;
            EnterCriticalSection(&pipe->lock_);
            pipe->messages_.push_back(
                std::wstring(reinterpret_cast<const wchar_t*>(message.data()), message.size() / sizeof(wchar_t)));
            LeaveCriticalSection(&pipe->lock_);
            SetEvent(pipe->arrived_);
            message.clear();
        }
    }

    std::wstring name_;
    HANDLE server_ = INVALID_HANDLE_VALUE;
    HANDLE client_ = nullptr;
    HANDLE reader_ = nullptr;
    HANDLE arrived_ = nullptr;
    CRITICAL_SECTION lock_;
    std::vector<std::wstring> messages_;
};

// The text of a message as the module sends it: the line and its terminator.
inline std::wstring Line(const std::wstring& text) { return text + std::wstring(1, L'\0'); }

}  // namespace doubles
