#pragma once
// The kit's list of tests (tests.txt, written from CTest's own list when the
// kit is made): one block per test, "[name]" then "key=value" lines.
#include <string>
#include <vector>

struct KitTest {
    std::string name;
    std::string folder;                 // where it runs: "bin" or "release", below the run's folder
    std::string program;                // file name in the run's bin folder
    std::vector<std::string> args;
    std::vector<std::string> labels;
    std::vector<std::string> env;       // "NAME=value"
    unsigned long timeoutS = 1500;      // CTest's default
    int skipCode = -1;                  // SKIP_RETURN_CODE, -1 for none
    bool HasLabel(const char* label) const;
};

// False (with *error naming the line) on a malformed list.
bool ReadTestList(const std::wstring& path, std::vector<KitTest>* tests, std::string* error);
