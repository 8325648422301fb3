#pragma once
// One test program run to its end or its time-out, its output in a file.
#include <windows.h>

#include <string>
#include <vector>

struct ProgramRun {
    std::wstring program;               // full path
    std::vector<std::string> args;
    std::wstring folder;                // working folder
    std::vector<std::string> env;       // "NAME=value", added to the runner's own
    std::wstring outputFile;            // standard output and error
    DWORD timeoutMs = INFINITE;
};

struct ProgramResult {
    bool started = false;
    DWORD startError = 0;
    bool timedOut = false;
    DWORD exitCode = 0;
    bool leftProcesses = false;         // processes it started were still running, and were ended
    double seconds = 0;
};

ProgramResult RunProgram(const ProgramRun& run);

// Command-line quoting as the C runtime takes it apart.
std::wstring QuoteArgument(const std::wstring& arg);
std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& wide);  // UTF-8
