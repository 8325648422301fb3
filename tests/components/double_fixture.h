#pragma once
// Owns the DoubleControl that the fault-injecting doubles read and collects
// the calls they record. One fixture at a time per process.
#include <windows.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "../doubles/double_control.h"

class DoubleFixture {
public:
    DoubleFixture() {
        control_ = {};
        control_.record = &DoubleFixture::Record;
        control_.owner = this;
        control_.exportGivesObject = 1;
        control_.initResult = 1;
        control_.openResult = 1;
        control_.findResult = 1;
        PublishControlAddress("SPEEDUP_DOUBLE_CONTROL", &control_);
    }
    ~DoubleFixture() { SetEnvironmentVariableA("SPEEDUP_DOUBLE_CONTROL", nullptr); }
    DoubleFixture(const DoubleFixture&) = delete;
    DoubleFixture& operator=(const DoubleFixture&) = delete;

    DoubleControl& control() { return control_; }
    std::vector<std::wstring>& calls() { return calls_; }
    void Clear() {
        calls_.clear();
        control_.calls = 0;
    }
    std::string Dump() const {  // for failure messages
        std::string text;
        for (const std::wstring& line : calls_) text += std::string(line.begin(), line.end()) + "\n";
        return text;
    }

private:
    static void Record(DoubleControl* self, const wchar_t* line) {
        static_cast<DoubleFixture*>(self->owner)->calls_.push_back(line);
    }
    DoubleControl control_;
    std::vector<std::wstring> calls_;
};
