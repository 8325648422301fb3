// The log lines of LoadIpcModule, from a child program in a folder of its
// own with the dorazi2.dll of each case beside it.
#include <doctest/doctest.h>

#include "test_support.h"

using namespace testing_support;

namespace {
struct ProductKeyReset {  // the product key absent: the log is on
    ProductKeyReset() { DeleteKeyTree(kProductKey); }
    ~ProductKeyReset() { DeleteKeyTree(kProductKey); }
};

std::string LastLineText(const std::string& log) {
    if (log.size() < 2) return "";
    const size_t start = log.rfind("\r\n", log.size() - 3);
    const std::string line = log.substr(start == std::string::npos ? 0 : start + 2);
    return line.size() > 22 ? line.substr(22) : line;  // after "[YYYY-MM-DD hh:mm:ss] "
}
}  // namespace

TEST_CASE("LoadIpcModule logs each failure with its own text") {
    ProductKeyReset reset;
    struct Case {
        const char* name;
        const wchar_t* ipcDll;  // copied beside the child as dorazi2.dll; null: none
        const char* mode;
        int loaded;
        const char* line;  // null: nothing logged
    } cases[] = {
        {"no dorazi2.dll", nullptr, "ok", 0, "Load IPC module failed!\r\n"},
        {"no export", L"ipc_noexport\\dorazi2.dll", "ok", 0, "Get IPC export function failed!\r\n"},
        {"export answers S_FALSE", L"ipc_double\\dorazi2.dll", "sfalse", 0, "Get IPC interface failed!\r\n"},
        {"Init answers 0", L"ipc_double\\dorazi2.dll", "init0", 0, "Call IPC Init method failed!\r\n"},
        {"success", L"ipc_double\\dorazi2.dll", "ok", 1, nullptr},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        TempDir dir(L"ipclog");
        REQUIRE(CopyFileW(BinPath(L"ipc_log_child.exe").c_str(), dir.file(L"ipc_log_child.exe").c_str(), FALSE));
        if (c.ipcDll != nullptr) REQUIRE(CopyFileW(BinPath(c.ipcDll).c_str(), dir.file(L"dorazi2.dll").c_str(), FALSE));
        REQUIRE(CreateDirectoryW(dir.file(L"log").c_str(), nullptr));
        CHECK(RunProcess(L"\"" + dir.file(L"ipc_log_child.exe") + L"\" " + Widen(c.mode)) == c.loaded);
        std::string log;
        ReadBytes(dir.file(L"log\\speedup.log"), &log);
        if (c.line == nullptr) {
            CHECK(log.find("IPC") == std::string::npos);
        } else {
            CHECK(LastLineText(log) == c.line);
            CHECK(log.find("IPC") == log.rfind("IPC"));  // one line only
        }
    }
}
