#pragma once
// Owners for handles that live inside one function. Each kind knows its own
// "empty" value and its own close call; close is safe to call twice, and
// keeps the last error, so that a failure reported after it keeps its code.
#include <windows.h>

#include "common/last_error_keeper.h"

template <typename Traits>
class UniqueOwner {
public:
    using Handle = typename Traits::Handle;
    explicit UniqueOwner(Handle h = Traits::Empty()) : h_(h) {}
    UniqueOwner(UniqueOwner&& other) noexcept : h_(other.release()) {}
    UniqueOwner& operator=(UniqueOwner&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueOwner(const UniqueOwner&) = delete;
    UniqueOwner& operator=(const UniqueOwner&) = delete;
    ~UniqueOwner() { reset(); }

    Handle get() const { return h_; }
    bool valid() const { return Traits::Valid(h_); }
    explicit operator bool() const { return valid(); }
    Handle release() {
        Handle h = h_;
        h_ = Traits::Empty();
        return h;
    }
    void reset(Handle h = Traits::Empty()) {
        if (Traits::Valid(h_)) {
            const LastErrorKeeper keep;
            Traits::Close(h_);
        }
        h_ = h;
    }
    Handle* receive() {  // for out-parameters of creating calls
        reset();
        return &h_;
    }

private:
    Handle h_;
};

// Events, mutexes, threads: NULL is empty.
struct KernelHandleTraits {
    using Handle = HANDLE;
    static Handle Empty() { return nullptr; }
    static bool Valid(Handle h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Close(Handle h) { CloseHandle(h); }
};
// CreateFileW results: INVALID_HANDLE_VALUE is empty (NULL is never valid either).
struct FileHandleTraits {
    using Handle = HANDLE;
    static Handle Empty() { return INVALID_HANDLE_VALUE; }
    static bool Valid(Handle h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Close(Handle h) { CloseHandle(h); }
};
struct FindHandleTraits {
    using Handle = HANDLE;
    static Handle Empty() { return INVALID_HANDLE_VALUE; }
    static bool Valid(Handle h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Close(Handle h) { FindClose(h); }
};
struct RegKeyTraits {
    using Handle = HKEY;
    static Handle Empty() { return nullptr; }
    static bool Valid(Handle h) { return h != nullptr; }
    static void Close(Handle h) { RegCloseKey(h); }
};
struct LibraryTraits {
    using Handle = HMODULE;
    static Handle Empty() { return nullptr; }
    static bool Valid(Handle h) { return h != nullptr; }
    static void Close(Handle h) { FreeLibrary(h); }
};

using UniqueHandle = UniqueOwner<KernelHandleTraits>;
using UniqueFile = UniqueOwner<FileHandleTraits>;
using UniqueFind = UniqueOwner<FindHandleTraits>;
using UniqueRegKey = UniqueOwner<RegKeyTraits>;
using UniqueLibrary = UniqueOwner<LibraryTraits>;
