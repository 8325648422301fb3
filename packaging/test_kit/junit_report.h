#pragma once
// results.xml in JUnit's form: one testcase per test, its output as system-out.
#include <string>
#include <vector>

struct TestOutcome {
    enum Kind { kPassed, kFailed, kSkipped } kind = kPassed;
    std::string name;
    std::string message;  // why it failed or was skipped
    std::string output;   // what the program printed
    double seconds = 0;
};

bool WriteJUnitReport(const std::wstring& path, const std::string& suite, const std::string& platform,
                      const std::vector<TestOutcome>& outcomes);
