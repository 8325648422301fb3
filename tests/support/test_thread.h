#pragma once
// A function run on a thread of its own, so that a hang shows as a bounded
// wait that runs out rather than as a test that never ends.
#include <windows.h>
#include <process.h>

#include <functional>
#include <memory>
#include <utility>

namespace testing_support {

class TestThread {
public:
    // Starts the thread at once; valid() is false when it could not start.
    explicit TestThread(std::function<void()> body) : body_(new std::function<void()>(std::move(body))) {
        thread_ = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &TestThread::Run, body_.get(), 0, nullptr));
    }
    TestThread(TestThread&& other) noexcept : body_(std::move(other.body_)), thread_(other.thread_) {
        other.thread_ = nullptr;
    }
    TestThread(const TestThread&) = delete;
    TestThread& operator=(const TestThread&) = delete;
    TestThread& operator=(TestThread&&) = delete;
    // A thread that has not ended (its test has failed) keeps its function:
    // it may still be running it.
    ~TestThread() {
        if (thread_ == nullptr) return;
        if (WaitForSingleObject(thread_, 0) != WAIT_OBJECT_0) static_cast<void>(body_.release());
        CloseHandle(thread_);
    }

    bool valid() const { return thread_ != nullptr; }
    // Whether the thread ended within the time.
    bool Finish(DWORD timeout_ms) { return thread_ != nullptr && WaitForSingleObject(thread_, timeout_ms) == WAIT_OBJECT_0; }

private:
    static unsigned __stdcall Run(void* body) {
        (*static_cast<std::function<void()>*>(body))();
        return 0;
    }

    std::unique_ptr<std::function<void()>> body_;
    HANDLE thread_;
};

}  // namespace testing_support
