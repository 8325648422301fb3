#pragma once
// A child program copied into a TempDir of its own, beside the DLLs it needs:
// the log, speedup.ini and the checker module live beside the host executable.
// The child writes "report.txt" beside itself, one key=value per line.
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace testing_support {

// A child's "report.txt": one key=value per line.
std::map<std::string, std::string> ReadReport(const std::wstring& path);

// The texts of a log file's lines, without time stamp and line end.
std::vector<std::string> LogLines(const std::wstring& path);
// The same for a log's text, or a part of it that begins at a line.
std::vector<std::string> LogLinesOfText(const std::string& text);

class StagedChild {
public:
    // program: a file of the bin folder, copied as exe_name (its own name by default).
    StagedChild(const wchar_t* tag, const wchar_t* program, const wchar_t* exe_name = nullptr)
        : dir(tag), exe(dir.file(exe_name != nullptr ? exe_name : program)) {
        CopyFileW(BinPath(program).c_str(), exe.c_str(), FALSE);
    }

    // Copies a file of the bin folder (or a path with a backslash) into the folder, as `as`.
    bool Stage(const std::wstring& from, const std::wstring& as = L"") {
        const std::wstring source = from.find(L'\\') == std::wstring::npos ? BinPath(from.c_str()) : from;
        const std::wstring name = as.empty() ? from : as;
        return CopyFileW(source.c_str(), dir.file(name).c_str(), FALSE) != FALSE;
    }
    bool MakeLogFolder() { return CreateDirectoryW(dir.file(L"log").c_str(), nullptr) != FALSE; }

    // Runs the copy with these arguments; "exit" holds its exit code (-1: it did not end in time).
    std::map<std::string, std::string> Run(const std::wstring& args, DWORD timeout_ms = 60000) {
        DeleteFileW(dir.file(L"report.txt").c_str());
        const int code = RunProcess(L"\"" + exe + L"\" " + args, timeout_ms, run_in_folder ? dir.path() : L"");
        std::map<std::string, std::string> report = ReadReport(dir.file(L"report.txt"));
        report["exit"] = std::to_string(code);
        return report;
    }

    // The texts of a log file's lines, without time stamp and line end.
    std::vector<std::string> Lines(const wchar_t* name = L"speedup.log") const {
        return LogLines(dir.file(std::wstring(L"log\\") + name));
    }

    TempDir dir;
    std::wstring exe;
    // The folder as the child's working directory too, so that a DLL missing
    // from it is not found in the test's own folder instead.
    bool run_in_folder = false;
};

// True when every expected line occurs, in this order (others may lie between).
inline bool InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
    size_t next = 0;
    for (const std::string& line : lines) {
        if (next < expected.size() && line == expected[next]) ++next;
    }
    return next == expected.size();
}

inline int CountOf(const std::vector<std::string>& lines, const std::string& text) {
    int n = 0;
    for (const std::string& line : lines) n += line == text ? 1 : 0;
    return n;
}

}  // namespace testing_support
