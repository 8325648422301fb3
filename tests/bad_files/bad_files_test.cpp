// A walk over a tree of bad files goes on past each of them, and each is
// handled as the walker, the digest and the record are meant to handle it:
// files held exclusively or open for writing, a file that vanishes after it
// was listed, a file grown and cut by a writer during the walk, a directory
// closed to everyone, paths of 255 to 520 characters, names beyond ASCII
// (one walk, a case for each part of its tree); and names that Win32 re-reads
// (devices, trailing dots and spaces), which are digested and marked as the
// entries they are.
#include <doctest/doctest.h>

#include <process.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/narrow_text.h"
#include "common/unique_handles.h"
#include "core/record/fingerprint_record.h"
#include "core/digest/md5.h"
#include "staged_child.h"  // LogLines
#include "test_support.h"

using namespace testing_support;

namespace {

const DWORD kGrowFrom = 1048576;  // the grown file's size is kept between 1 MB and 1.9 MB
const DWORD kGrowTo = 1992294;
const DWORD kChunk = 4096;

bool MakeDir(const std::wstring& path) { return CreateDirectoryW(LongPath(path).c_str(), nullptr) != 0; }

std::string Hex(const BYTE* digest) {
    char hex[33];
    for (int i = 0; i < 16; ++i) sprintf(hex + 2 * i, "%02x", digest[i]);
    return hex;
}

std::string Md5Hex(const std::string& content) {
    BYTE digest[16];
    Md5Digest(content.data(), content.size(), digest);
    return Hex(digest);
}

std::string NarrowForLog(const std::wstring& path) { return ToNarrow(path.c_str()).c_str(); }

// The record in a file's stream: "(none)" without one, "(invalid, N bytes)" for one that fails to verify.
std::string RecordDigest(const std::wstring& path) {
    HANDLE f = CreateFileW(LongPath(path + L":QOR").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return "(none)";
    FingerprintRecord record = {};
    DWORD got = 0;
    const BOOL ok = ReadFile(f, &record, sizeof record, &got, nullptr);
    CloseHandle(f);
    if (!ok || got != sizeof record || !VerifyFingerprint(&record)) return "(invalid, " + std::to_string(got) + " bytes)";
    return Hex(record.digest);
}

BYTE GrowByte(DWORD offset) { return static_cast<BYTE>(offset * 7 + (offset >> 12)); }

std::string GrowContent(DWORD from, DWORD size) {
    std::string bytes(size, '\0');
    for (DWORD i = 0; i < size; ++i) bytes[i] = static_cast<char>(GrowByte(from + i));
    return bytes;
}

// A writer that, until told to stop, appends a chunk to the file and cuts it
// back to 1 MB once it passes 1.9 MB, opening and closing the file each time.
struct GrowingWriter {
    std::wstring path;
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = nullptr;
    LONG appends = 0;
    LONG refused = 0;  // opens that found the file held by a reader

    static unsigned __stdcall Run(void* arg) {
        GrowingWriter* w = static_cast<GrowingWriter*>(arg);
        while (WaitForSingleObject(w->stop, 1) == WAIT_TIMEOUT) {  // paced by the wait, not synchronised by it
            HANDLE f = CreateFileW(w->path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (f == INVALID_HANDLE_VALUE) {
                if (GetLastError() == ERROR_SHARING_VIOLATION) InterlockedIncrement(&w->refused);
                continue;
            }
            DWORD size = GetFileSize(f, nullptr);
            if (size + kChunk > kGrowTo) {
                SetFilePointer(f, kGrowFrom, nullptr, FILE_BEGIN);
                SetEndOfFile(f);
            } else {
                const std::string chunk = GrowContent(size, kChunk);
                DWORD written = 0;
                SetFilePointer(f, 0, nullptr, FILE_END);
                WriteFile(f, chunk.data(), kChunk, &written, nullptr);
                InterlockedIncrement(&w->appends);
            }
            CloseHandle(f);
        }
        return 0;
    }
    void Start() { thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, Run, this, 0, nullptr)); }
    ~GrowingWriter() {
        SetEvent(stop);
        if (thread != nullptr) {
            WaitForSingleObject(thread, 30000);
            CloseHandle(thread);
        }
        CloseHandle(stop);
    }
};

// Digests of every prefix the writer can leave: 1 MB plus whole chunks.
std::set<std::string> GrowPrefixDigests() {
    std::set<std::string> digests;
    const std::string content = GrowContent(0, kGrowTo);
    Md5Context context;
    Md5Init(&context);
    Md5Update(&context, content.data(), kGrowFrom);
    for (DWORD size = kGrowFrom; size <= kGrowTo; size += kChunk) {
        Md5Context copy = context;
        BYTE digest[16];
        Md5Final(&copy, digest);
        digests.insert(Hex(digest));
        if (size + kChunk <= kGrowTo) Md5Update(&context, content.data() + size, kChunk);
    }
    return digests;
}

// Closes a directory to everyone with an empty DACL; reopened before removal.
bool Deny(const std::wstring& dir, bool deny) {
    SECURITY_DESCRIPTOR sd;
    InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
    BYTE buffer[64];
    ACL* acl = reinterpret_cast<ACL*>(buffer);
    InitializeAcl(acl, sizeof buffer, ACL_REVISION);
    SetSecurityDescriptorDacl(&sd, TRUE, deny ? acl : nullptr, FALSE);
    return SetFileSecurityW(dir.c_str(), DACL_SECURITY_INFORMATION, &sd) != 0;
}

bool Lists(const std::wstring& dir) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((dir + L"\\*.*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    FindClose(find);
    return true;
}

std::string Joined(const std::multiset<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

enum Expect {
    kRecorded,        // submitted with the content's MD5, a valid record of it written
    kStoredDigest,    // submitted with the digest of its existing record, which stays
    kLockedRecord,    // like kHashFailed, but the record stays: its file's lock covered it too
    kNoRecord,        // submitted with the content's MD5; the record cannot be written (path too long)
    kHashFailed,      // "Get File hash failed" with the open's error and code 3; not submitted
    kNeverSeen,       // not submitted, nothing logged
    kGoneAtVerdict,   // submitted with the content's MD5, deleted before its verdict: "Write fingerprint failed" <2>
};

// The parts of the walked tree, each checked by a case of its own.
enum Part { kNoPart, kPlain, kLocked, kVanishing, kOpenForWrite, kDenied, kBeyondAscii, kNearMaxPath, kNear520 };

struct Entry {
    std::wstring path;
    std::string content;
    Expect expect;
    DWORD error;  // the open's error for kHashFailed
    Part part;
};

// The tree, a host folder for the child, and what each file should come to.
struct BadTree {
    TempDir root{L"bad"};
    TempDir host{L"badhost"};
    std::vector<Entry> entries;
    int walked_dirs = 1;  // the root; every directory the walker enters adds one flush
    std::wstring dir520;
    Part part = kNoPart;  // the part File puts its files in

    std::wstring Dir(const std::wstring& parent, const std::wstring& name, bool walked = true) {
        const std::wstring path = parent + L"\\" + name;
        REQUIRE(MakeDir(path));
        if (walked) ++walked_dirs;
        return path;
    }
    // A chain of directories under parent whose last one's path has exactly length characters.
    std::wstring DirOfLength(const std::wstring& parent, size_t length, wchar_t fill) {
        std::wstring path = parent;
        while (path.size() < length) {
            const size_t left = length - path.size() - 1;
            const size_t part = left > 200 && left - 200 >= 2 ? 200 : (left > 200 ? 150 : left);
            path = Dir(path, std::wstring(part, fill), path.size() + 1 + part <= 519);
        }
        REQUIRE(path.size() == length);
        return path;
    }
    std::wstring File(const std::wstring& dir, const std::wstring& name, Expect expect,
                      const std::string& content = "", DWORD error = 0) {
        const std::wstring path = dir + L"\\" + name;
        const std::string body = content.empty() ? Narrow(name) : content;
        REQUIRE(WriteBytes(path, body));
        entries.push_back({path, body, expect, error, part});
        return path;
    }
    // A file named so that its whole path has exactly length characters.
    std::wstring FileOfLength(const std::wstring& dir, size_t length, Expect expect, DWORD error = 0) {
        const size_t name = length - dir.size() - 1;
        REQUIRE(name >= 5);
        REQUIRE(name <= 255);
        return File(dir, std::wstring(name - 4, L'x') + L".dll", expect, "length " + std::to_string(length), error);
    }
};

const BYTE kMarkedDigest[16] = {0x5e, 0x70, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 1, 2, 3, 4, 5, 6};

// The child, the checksum library and a log folder in the tree's host folder.
void StageChild(const BadTree& t) {
    REQUIRE(CopyFileW(BinPath(L"walk_child.exe").c_str(), t.host.file(L"walk_child.exe").c_str(), FALSE));
    REQUIRE(CopyFileW(BinPath(L"qor.dll").c_str(), t.host.file(L"qor.dll").c_str(), FALSE));
    REQUIRE(MakeDir(t.host.file(L"log")));
}

int RunChild(const BadTree& t, const std::vector<std::wstring>& roots) {
    std::wstring command = L"\"" + t.host.file(L"walk_child.exe") + L"\" \"" + t.host.file(L"results.txt") + L"\"";
    for (const std::wstring& root : roots) command += L" \"" + root + L"\"";
    return RunProcess(command, 120000);
}

// What the checker was given, and the flushes per root.
struct WalkReport {
    std::map<std::wstring, std::string> checked;
    std::vector<std::string> walked;
    std::multiset<std::string> repeated;  // files handed on more than once

    std::string DigestOf(const std::wstring& path) const {
        const auto found = checked.find(path);
        return found == checked.end() ? "(not handed on)" : found->second;
    }
};

WalkReport ReadReport(const BadTree& t) {
    WalkReport report;
    std::string bytes;
    REQUIRE(ReadBytes(t.host.file(L"results.txt"), &bytes));
    for (size_t start = 0, end; (end = bytes.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = bytes.substr(start, end - start);
        if (line.compare(0, 6, "check ") == 0) {
            if (report.checked.count(Widen(line.substr(39))) != 0) report.repeated.insert(line.substr(39));
            report.checked[Widen(line.substr(39))] = line.substr(6, 32);
        } else {
            report.walked.push_back(line);
        }
    }
    return report;
}

// Checks an entry's digest and record.
void CheckEntry(const Entry& e, const WalkReport& report) {
    CAPTURE(Narrow(e.path));
    CAPTURE(e.path.size());
    const std::string md5 = Md5Hex(e.content);
    const std::string handed = report.DigestOf(e.path);
    const std::string record = RecordDigest(e.path);
    switch (e.expect) {
        case kRecorded:
            CHECK(handed == md5);
            CHECK(record == md5);
            break;
        case kStoredDigest:
            CHECK(handed == Hex(kMarkedDigest));
            CHECK(record == Hex(kMarkedDigest));
            break;
        case kNoRecord:
            CHECK(handed == md5);
            CHECK(record == "(none)");
            break;
        case kHashFailed:
        case kLockedRecord:
            CHECK(report.checked.count(e.path) == 0);
            CHECK(record == (e.expect == kLockedRecord ? Hex(kMarkedDigest) : "(none)"));
            break;
        case kNeverSeen:
            CHECK(report.checked.count(e.path) == 0);
            CHECK(record == "(none)");
            break;
        case kGoneAtVerdict:
            CHECK(handed == md5);
            CHECK_FALSE(Exists(LongPath(e.path)));
            CHECK(record == "(none)");
            break;
    }
}

// Adds the log lines an entry should have left.
void AddExpectedLines(const Entry& e, const WalkReport& report, std::multiset<std::string>* failures,
                      std::multiset<std::string>* details) {
    const std::string narrow = NarrowForLog(e.path);
    switch (e.expect) {
        case kNoRecord:
            failures->insert("Write fingerprint failed " + narrow + " <206>!");
            break;
        case kHashFailed:
        case kLockedRecord:
            failures->insert("Get File hash failed " + narrow + " <" + std::to_string(e.error) + " 3>!");
            break;
        case kGoneAtVerdict:
            failures->insert("Write fingerprint failed " + narrow + " <2>!");
            break;
        case kRecorded:
        case kStoredDigest:
        case kNeverSeen:
            break;
    }
    if (report.checked.count(e.path)) details->insert("[2] " + narrow);
}

// Checks each entry's digest and record; adds the log lines each should have left.
void CheckEntries(const BadTree& t, const WalkReport& report, std::multiset<std::string>* failures,
                  std::multiset<std::string>* details) {
    for (const Entry& e : t.entries) {
        CheckEntry(e, report);
        AddExpectedLines(e, report, failures, details);
    }
}

// Every "failed" line of speedup.log and every line of speedup2.log, exactly.
void CheckLogs(const BadTree& t, const WalkReport& report, const std::multiset<std::string>& expected_failures,
               const std::multiset<std::string>& expected_details) {
    std::multiset<std::string> failures;
    for (const std::string& line : LogLines(t.host.file(L"log\\speedup.log")))
        if (line.find("failed") != std::string::npos) failures.insert(line);
    CHECK(Joined(failures) == Joined(expected_failures));
    const std::vector<std::string> details = LogLines(t.host.file(L"log\\speedup2.log"));
    CHECK(Joined(std::multiset<std::string>(details.begin(), details.end())) == Joined(expected_details));
    CHECK(report.checked.size() == expected_details.size());
    CHECK(Joined(report.repeated) == "");  // each file handed on once
}

// Every file under path; streams too where the platform lists them as files (Wine).
void ListFiles(const std::wstring& path, std::set<std::wstring>* files) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(LongPath(path + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            ListFiles(path + L"\\" + name, files);
        } else {
            files->insert(path + L"\\" + name);
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

// The walk over a tree with a part for each kind of bad file, run once for
// the cases below, which each check their part; the tree stays until the
// program ends.
struct BadWalk {
    BadTree t;
    GrowingWriter writer;  // grows and cuts writing\grown.dll while the walk runs
    bool coupled = StreamSharingCoupled();
    bool denial_holds = false;  // the closed directory lists nothing
    WalkReport report;

    BadWalk() {
        DeleteKeyTree(kProductKey);  // the log is on while the product key is absent
        const std::wstring& r = t.root.path();

        t.part = kPlain;
        const std::wstring good = t.Dir(r, L"good");
        t.File(good, L"ok.dll", kRecorded);
        t.File(good, L"zz_last.exe", kRecorded);

        // Held with no sharing: the content cannot be opened, but a valid record
        // is read from the stream, which the lock does not cover on NTFS.
        t.part = kLocked;
        const std::wstring locked = t.Dir(r, L"locked");
        const std::wstring held = t.File(locked, L"held.dll", kHashFailed, "", ERROR_SHARING_VIOLATION);
        const std::wstring marked = t.File(locked, L"held_marked.dll", coupled ? kLockedRecord : kStoredDigest, "",
                                           ERROR_SHARING_VIOLATION);
        REQUIRE(WriteFingerprint(marked.c_str(), kMarkedDigest));
        t.File(locked, L"z_after.dll", kRecorded);

        t.part = kVanishing;
        const std::wstring vanish = t.Dir(r, L"vanish");
        t.File(vanish, L"a_trigger.dll", kRecorded);
        t.File(vanish, L"b_vanish.dll", kHashFailed, "", ERROR_FILE_NOT_FOUND);
        t.File(vanish, L"c_after.dll", kRecorded);

        // Open for writing by another handle for the whole walk; and one that a
        // writer grows and cuts back while the walk runs.
        t.part = kOpenForWrite;
        const std::wstring writing = t.Dir(r, L"writing");
        const std::wstring open_for_write =
            t.File(writing, L"open_for_write.dll", kHashFailed, "", ERROR_SHARING_VIOLATION);
        writer.path = writing + L"\\grown.dll";
        REQUIRE(WriteBytes(writer.path, GrowContent(0, kGrowFrom)));
        t.File(writing, L"z_after.dll", kRecorded);

        t.part = kDenied;
        const std::wstring denied = t.Dir(r, L"denied");
        const std::wstring inside_denied = t.File(denied, L"inside.dll", kRecorded);
        t.File(r, L"denied_z_after.dll", kRecorded);

        t.part = kBeyondAscii;
        const std::wstring foreign = t.Dir(r, L"\u0416\u0443\u0440\u043d\u0430\u043b");
        t.File(foreign, L"\u00e9t\u00e9_\u65e5\u672c.dll", kRecorded, "utf");
        t.File(foreign, L"na\u00efve.EXE", kRecorded, "naive");

        // Paths around the limits: 255 carries a record, 256 to 259 are digested
        // but their stream name does not fit, 260 and more fail to open as on XP
        // (also where the platform would open them), 520 is never handed on by the walker.
        t.part = kNearMaxPath;
        const std::wstring d200 = t.DirOfLength(r, 200, L'l');
        const Expect beyond_max_path = kHashFailed;
        const DWORD long_path_error = ERROR_FILENAME_EXCED_RANGE;
        t.FileOfLength(d200, 260, beyond_max_path, long_path_error);
        t.FileOfLength(d200, 255, kRecorded);
        t.FileOfLength(d200, 256, kNoRecord);
        t.FileOfLength(d200, 259, kNoRecord);
        t.File(d200, L"zz_after.dll", kRecorded);

        t.part = kNear520;
        const std::wstring d300 = t.DirOfLength(r, 300, L'm');
        t.FileOfLength(d300, 519, beyond_max_path, long_path_error);
        t.FileOfLength(d300, 520, kNeverSeen);
        t.File(d300, L"zz_after.dll", beyond_max_path, "", long_path_error);
        const std::wstring d516 = t.Dir(d300, std::wstring(215, L'y'));  // entered, but no room for "\*.*"
        t.File(d516, L"a.dll", kNeverSeen);
        t.dir520 = t.Dir(d300, std::wstring(219, L'y'), false);  // its child path does not fit: not entered
        t.File(t.dir520, L"a.dll", kNeverSeen);

        StageChild(t);

        // Hold the locks, close the directory, start the writer, walk.
        UniqueFile held_handle(CreateFileW(held.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                           nullptr));
        UniqueFile marked_handle(CreateFileW(marked.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                             0, nullptr));
        UniqueFile write_handle(CreateFileW(open_for_write.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            nullptr, OPEN_EXISTING, 0, nullptr));
        REQUIRE(held_handle.valid());
        REQUIRE(marked_handle.valid());
        REQUIRE(write_handle.valid());
        Deny(denied, true);
        denial_holds = !Lists(denied);
        if (denial_holds) {
            // Entered all the same: it lists nothing, and its flush is counted already.
            for (Entry& e : t.entries)
                if (e.path == inside_denied) e.expect = kNeverSeen;
        }
        writer.Start();

        const int code = RunChild(t, {r, t.dir520});
        SetEvent(writer.stop);
        WaitForSingleObject(writer.thread, 30000);
        Deny(denied, false);
        held_handle.reset();
        marked_handle.reset();
        write_handle.reset();
        DeleteKeyTree(kProductKey);
        REQUIRE(code == 0);
        report = ReadReport(t);
    }

    // Checks the digest and record of each file of one part of the tree.
    void CheckPart(Part part) const {
        int files = 0;
        for (const Entry& e : t.entries) {
            if (e.part != part) continue;
            CheckEntry(e, report);
            ++files;
        }
        REQUIRE(files > 0);
    }
};

// The walk, made by the first case that asks for it.
const BadWalk& TheBadWalk() {
    static std::unique_ptr<BadWalk> walk;
    static bool tried = false;
    if (!tried) {
        tried = true;
        walk.reset(new BadWalk);  // a failed REQUIRE of the set-up leaves it empty
    }
    REQUIRE_MESSAGE(walk != nullptr, "the walk's set-up failed in the first case that asked for it");
    return *walk;
}

// What became of the grown file: digested whole at one size between 1 MB and
// 1.9 MB, or its open met the writer's handle; the writer never met the reader's.
struct GrownFile {
    std::string narrow;
    bool handed_on;
    std::string record = "(none)";
    std::vector<std::string> failed_writes;  // its "Write fingerprint failed" lines
    // Where a file's and its streams' share access are coupled (ntfs-3g
    // under Wine), Wine creates the stream before its share check refuses
    // the open: a write that met the writer leaves an empty stream.
    bool empty_left = false;

    explicit GrownFile(const BadWalk& w)
        : narrow(NarrowForLog(w.writer.path)), handed_on(w.report.checked.count(w.writer.path) != 0) {
        for (const std::string& line : LogLines(w.t.host.file(L"log\\speedup.log")))
            if (line.compare(0, 25 + narrow.size(), "Write fingerprint failed " + narrow) == 0)
                failed_writes.push_back(line);
        if (!handed_on) return;
        record = RecordDigest(w.writer.path);
        empty_left = w.coupled && record == "(invalid, 0 bytes)";
    }
    bool recorded() const { return handed_on && record != "(none)" && !empty_left; }
    void AddExpectedLines(std::multiset<std::string>* failures, std::multiset<std::string>* details) const {
        if (!handed_on) {
            failures->insert("Get File hash failed " + narrow + " <32 3>!");
            return;
        }
        if (!recorded() && !failed_writes.empty()) failures->insert(failed_writes[0]);
        details->insert("[2] " + narrow);
    }
    std::string Outcome() const {
        return !handed_on                ? "open refused"
               : record == "(none)"      ? "digested, changed before its verdict"
               : record[0] == '('        ? "digested, its record's write met the writer"
                                         : "digested, recorded";
    }
};
}  // namespace

TEST_CASE("files in a plain folder are digested, handed on and recorded") { TheBadWalk().CheckPart(kPlain); }

TEST_CASE("a file held with no sharing fails its open (32); its record is read where the lock leaves the stream free") {
    const BadWalk& w = TheBadWalk();
    if (w.coupled) MESSAGE("this volume locks a held file's streams too (ntfs-3g under Wine): its record is not read");
    w.CheckPart(kLocked);
}

TEST_CASE("a file that vanishes after it was listed fails its open (2); the file after it is recorded") {
    TheBadWalk().CheckPart(kVanishing);
}

TEST_CASE("a file open for writing elsewhere fails its open (32); the file after it is recorded") {
    TheBadWalk().CheckPart(kOpenForWrite);
}

TEST_CASE("a file grown and cut during the walk is digested at one size or refused; recorded only if unchanged since") {
    const BadWalk& w = TheBadWalk();
    const GrownFile grown(w);
    // Its verdict writes a record only when the writer has not touched the
    // file since the digest; else nothing, and the write failure says why:
    // changed (1006), or held open by the writer at that moment (32).
    if (grown.handed_on) {
        CHECK(GrowPrefixDigests().count(w.report.DigestOf(w.writer.path)) == 1);
        const std::string head = "Write fingerprint failed " + grown.narrow;
        if (!grown.recorded()) {
            CHECK(grown.failed_writes.size() == 1);
            const bool met_writer = grown.failed_writes == std::vector<std::string>{head + " <32>!"};
            const bool known_code =
                met_writer || (!grown.empty_left && grown.failed_writes == std::vector<std::string>{head + " <1006>!"});
            CHECK(known_code);
        } else {
            CHECK(grown.record == w.report.DigestOf(w.writer.path));
        }
    }
    MESSAGE("grown file: " << grown.Outcome() << "; writer appends " << w.writer.appends
                           << ", opens refused while the walk read it " << w.writer.refused);
}

TEST_CASE("a directory closed to everyone is entered and lists nothing; the walk goes on after it") {
    const BadWalk& w = TheBadWalk();
    if (!w.denial_holds)
        MESSAGE("this platform does not enforce a directory's DACL: the closed directory is walked like any other");
    w.CheckPart(kDenied);
}

TEST_CASE("names beyond ASCII are digested and recorded") { TheBadWalk().CheckPart(kBeyondAscii); }

TEST_CASE("paths of 255 characters carry a record, of 256 to 259 are digested without one, of 260 fail to open") {
    TheBadWalk().CheckPart(kNearMaxPath);
}

TEST_CASE("a path of 519 characters fails its open (206); one of 520, or under a folder without room, is never met") {
    TheBadWalk().CheckPart(kNear520);
}

TEST_CASE("a walk flushes once per directory it enters; a root too long for its children's paths flushes once") {
    const BadWalk& w = TheBadWalk();
    CHECK(w.report.walked ==
          std::vector<std::string>{"walked 0 flushes " + std::to_string(w.t.walked_dirs), "walked 1 flushes 1"});
}

TEST_CASE("the walk's logs hold a line for each failure and each file handed on, and nothing else") {
    const BadWalk& w = TheBadWalk();
    std::multiset<std::string> expected_failures;
    std::multiset<std::string> expected_details;
    for (const Entry& e : w.t.entries) AddExpectedLines(e, w.report, &expected_failures, &expected_details);
    GrownFile(w).AddExpectedLines(&expected_failures, &expected_details);
    CheckLogs(w.t, w.report, expected_failures, expected_details);
}

TEST_CASE("names Win32 would re-read: each entry is digested and marked as itself, never a device or a neighbour") {
    DeleteKeyTree(kProductKey);  // the log is on while the product key is absent
    BadTree t;
    const std::wstring& r = t.root.path();

    // Names of devices, whatever the extension, the case or the spaces before the dot.
    for (const wchar_t* name : {L"nul.dll", L"con.exe", L"aux.ocx", L"com1.dll", L"lpt1.exe", L"prn.exe", L"CON.DLL",
                                L"nul .dll"}) {
        t.File(r, name, kRecorded);
    }
    // Names with trailing dots and spaces, beside the names they would be cut to.
    for (const wchar_t* name : {L"dir", L"dir.", L"dir ", L"dir. ."}) {
        const std::wstring dir = t.Dir(r, name);
        t.File(dir, L"a.exe", kRecorded, "a.exe in \"" + Narrow(name) + "\"");
    }
    t.File(r, L"c.dll", kRecorded);
    t.File(r, L"c.dll.", kNeverSeen);  // the text after the last dot is no candidate's
    t.File(r, L"c.dll ", kNeverSeen);
    t.File(r, L"gone_at_verdict.dll", kGoneAtVerdict);  // the child's checker deletes it before its verdict

    // Past MAX_PATH no path is opened, as XP opens none, also where the
    // platform would (Wine), and there re-read the names: "d.\x.dll" would
    // be digested as its decoy "d\x.dll", "CON.DLL" open the console.
    const std::wstring deep = t.DirOfLength(r, 260, L'n');
    const std::wstring decoy = t.Dir(deep, L"d");
    t.File(decoy, L"x.dll", kHashFailed, "the decoy", ERROR_FILENAME_EXCED_RANGE);
    for (const wchar_t* name : {L"d.", L"d "}) {
        t.File(t.Dir(deep, name), L"x.dll", kHashFailed, "x.dll in \"" + Narrow(name) + "\"", ERROR_FILENAME_EXCED_RANGE);
    }
    for (const wchar_t* name : {L"CON.DLL", L"nul.dll", L"zz_after.dll"}) {
        t.File(deep, name, kHashFailed, "", ERROR_FILENAME_EXCED_RANGE);
    }

    StageChild(t);
    REQUIRE(RunChild(t, {r}) == 0);

    const WalkReport report = ReadReport(t);
    CHECK(report.walked == std::vector<std::string>{"walked 0 flushes " + std::to_string(t.walked_dirs)});
    std::multiset<std::string> expected_failures;
    std::multiset<std::string> expected_details;
    CheckEntries(t, report, &expected_failures, &expected_details);
    CheckLogs(t, report, expected_failures, expected_details);

    // Nothing else on disk: no file where a verdict came for a gone one, no
    // record beside its entry (Wine keeps a stream as a file of its own).
    std::set<std::wstring> files;
    ListFiles(r, &files);
    std::multiset<std::string> expected_files;
    for (const Entry& e : t.entries) {
        if (e.expect == kGoneAtVerdict) continue;
        expected_files.insert(Narrow(e.path));
        if (e.expect == kRecorded && files.count(e.path + L":QOR")) expected_files.insert(Narrow(e.path + L":QOR"));
    }
    std::multiset<std::string> found_files;
    for (const std::wstring& f : files) found_files.insert(Narrow(f));
    CHECK(Joined(found_files) == Joined(expected_files));
    DeleteKeyTree(kProductKey);
}
