/*
 * Runs a child program copied into a temporary folder and judges its logging by exit code and by
 * the bytes it leaves in two log files there. The child is a separate process, so a case shapes
 * its behaviour from outside, through the registry key, the log folder and the mode on the command
 * line, and must set these up before Run. The fixtures wipe the product key before and after a
 * case, so no switch carries over to the next.
 */
#include <doctest/doctest.h>

#include <string>

#include "test_support.h"

using namespace testing_support;

namespace {
// A copy of the child program in a folder of its own, optionally with "log".
struct LogFixture {
    TempDir dir{L"log"};
    explicit LogFixture(bool with_log_dir) {
        CopyFileW(BinPath(L"log_child.exe").c_str(), dir.file(L"log_child.exe").c_str(), FALSE);
        if (with_log_dir) CreateDirectoryW(dir.file(L"log").c_str(), nullptr);
    }
    int Run(const char* mode) { return RunProcess(L"\"" + dir.file(L"log_child.exe") + L"\" " + Widen(mode)); }
    std::wstring LogFile() const { return dir.file(L"log\\speedup.log"); }
    std::wstring DetailFile() const { return dir.file(L"log\\speedup2.log"); }
    std::string Read(const std::wstring& path) const {
        std::string bytes;
        ReadBytes(path, &bytes);
        return bytes;
    }
};

struct ProductKeyReset {
    ProductKeyReset() { DeleteKeyTree(kProductKey); }
    ~ProductKeyReset() { DeleteKeyTree(kProductKey); }
};

// The child with the log switched on (SP_Log 1) in a product key of its own.
struct LogOnFixture : ProductKeyReset, LogFixture {
    // The key reset is the first base, so the key is wiped before this body writes SP_Log, and
    // wiped again only after LogFixture has been destroyed.
    explicit LogOnFixture(bool with_log_dir = true) : LogFixture(with_log_dir) { SetDword(kProductKey, L"SP_Log", 1); }
};

bool IsPrefix(const std::string& s) {
    // "[YYYY-MM-DD hh:mm:ss] "
    if (s.size() != 22) return false;
    const char* shape = "[0000-00-00 00:00:00] ";
    // A '0' in the shape accepts any digit and the other characters must match exactly. Only the
    // form is tested, not the range: a month of 13 would pass.
    for (size_t i = 0; i < 22; ++i) {
        if (shape[i] == '0' ? !(s[i] >= '0' && s[i] <= '9') : s[i] != shape[i]) return false;
    }
    return true;
}
}  // namespace

TEST_CASE("the registry switch decides whether anything is written") {
    ProductKeyReset reset;
    struct Case {
        const char* name;
        int setup;  // 0 key absent, 1 SP_Log absent, 2 SP_Log 0, 3 SP_Log REG_SZ "1", 4 SP_Log 1
        bool on;
    } cases[] = {
        {"key absent", 0, true}, {"value absent", 1, false}, {"value 0", 2, false},
        {"value REG_SZ", 3, false}, {"value 1", 4, true},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        // Without this wipe a value from the previous round would survive into the next.
        DeleteKeyTree(kProductKey);
        // Writing an unrelated value creates the key without SP_Log. Setup 0 skips this and leaves
        // no key at all, which counts as on, while a key lacking the value counts as off.
        if (c.setup >= 1) SetDword(kProductKey, L"Other", 5);
        if (c.setup == 2) SetDword(kProductKey, L"SP_Log", 0);
        if (c.setup == 3) SetString(kProductKey, L"SP_Log", L"1");
        if (c.setup == 4) SetDword(kProductKey, L"SP_Log", 1);
        LogFixture fx(true);
        CHECK(fx.Run("write") == (c.on ? 11 : 0));
        CHECK(Exists(fx.LogFile()) == c.on);
        CHECK(Exists(fx.DetailFile()) == c.on);
    }
}

TEST_CASE("a 10-byte text adds the 22-byte prefix and the text, in both files") {
    LogOnFixture fx;
    REQUIRE(fx.Run("write") == 11);
    const std::string log = fx.Read(fx.LogFile());
    // 22 bytes of prefix plus the 10 of "abc <7>!\r\n", line end included.
    REQUIRE(log.size() == 32);
    CHECK(IsPrefix(log.substr(0, 22)));
    CHECK(log.substr(22) == "abc <7>!\r\n");
    const std::string detail = fx.Read(fx.DetailFile());
    CHECK(IsPrefix(detail.substr(0, 22)));
    CHECK(detail.substr(22) == "[2] C:\\x.dll\r\n");
}

TEST_CASE("an existing log is appended to, never truncated") {
    LogOnFixture fx;
    REQUIRE(WriteBytes(fx.LogFile(), "old content\r\n"));
    REQUIRE(fx.Run("write") == 11);
    REQUIRE(fx.Run("write") == 11);
    const std::string log = fx.Read(fx.LogFile());
    // The 13 old bytes are followed by two lines of 32, 77 in all. The second line's text
    // therefore starts at 13 + 32 + 22 = 67.
    CHECK(log.size() == 13 + 2 * 32);
    CHECK(log.substr(0, 13) == "old content\r\n");
    CHECK(log.substr(13 + 32 + 22) == "abc <7>!\r\n");
}

TEST_CASE("without a log folder the log stays off, even once the folder appears") {
    LogOnFixture fx(false);
    CHECK(fx.Run("late-dir") == 0);
    // Shows that the folder did appear during the run; otherwise the missing log file would prove
    // nothing.
    CHECK(Exists(fx.dir.file(L"log")));
    CHECK_FALSE(Exists(fx.LogFile()));
}

TEST_CASE("speedup2.log held open for writing elsewhere: log off, speedup.log closed again") {
    LogOnFixture fx;
    // Sharing only for reading makes another process's open for writing fail for as long as this
    // handle lives, so it is closed only after the child has ended.
    HANDLE held = CreateFileW(fx.DetailFile().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    REQUIRE(held != INVALID_HANDLE_VALUE);
    CHECK(fx.Run("held-detail") == 10);  // nothing written, speedup.log free again
    CloseHandle(held);
    CHECK(fx.Read(fx.LogFile()).empty());
}

TEST_CASE("two threads writing at once: every line whole") {
    LogOnFixture fx;
    REQUIRE(fx.Run("threads") == 0);
    const std::string log = fx.Read(fx.LogFile());
    int lines[2] = {0, 0};
    size_t start = 0;
    while (start < log.size()) {
        const size_t end = log.find("\r\n", start);
        REQUIRE(end != std::string::npos);
        const std::string line = log.substr(start, end - start);
        REQUIRE(line.size() > 22);
        CHECK(IsPrefix(line.substr(0, 22)));
        const std::string text = line.substr(22);
        REQUIRE(text.size() > 17);
        // The line is rebuilt from its own thread letter at offset 7 and its three-character
        // number at offset 14, so text mixed in from the other thread shows up as a difference.
        // The size check above keeps both offsets in range.
        const std::string expected = "thread " + text.substr(7, 1) + " line " + text.substr(14, 3) + " with some padding text";
        CHECK(text == expected);
        ++lines[text[7] == 'A' ? 0 : 1];
        start = end + 2;
    }
    CHECK(lines[0] == 300);
    CHECK(lines[1] == 300);
}
