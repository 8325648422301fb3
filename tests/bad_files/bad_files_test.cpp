// A walk over a tree of bad files goes on past each of them, and each is
// handled as the walker, the digest and the record are meant to handle it:
// files held exclusively or open for writing, a file that vanishes after it
// was listed, a file grown and cut by a writer during the walk, a directory
// closed to everyone, paths of 255 to 520 characters, names beyond ASCII.
#include <doctest/doctest.h>

#include <process.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/narrow_text.h"
#include "core/fingerprint_record.h"
#include "core/md5.h"
#include "test_support.h"

using namespace testing_support;

namespace {

const DWORD kGrowFrom = 1048576;  // the grown file's size is kept between 1 MB and 1.9 MB
const DWORD kGrowTo = 1992294;
const DWORD kChunk = 4096;

std::wstring Long(const std::wstring& path) { return L"\\\\?\\" + path; }

bool MakeDir(const std::wstring& path) { return CreateDirectoryW(Long(path).c_str(), nullptr) != 0; }

bool MakeFile(const std::wstring& path, const std::string& content) {
    HANDLE f = CreateFileW(Long(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = content.empty() || WriteFile(f, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(f);
    return ok && written == content.size();
}

// Removes a tree whose paths may be longer than MAX_PATH.
void RemoveLongTree(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(Long(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        SetFileAttributesW(Long(path).c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(Long(path).c_str());
        return;
    }
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(Long(path + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = data.cFileName;
            if (name != L"." && name != L"..") RemoveLongTree(path + L"\\" + name);
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    RemoveDirectoryW(Long(path).c_str());
}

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
    HANDLE f = CreateFileW(Long(path + L":QOR").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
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

std::vector<std::string> LinesOf(const std::wstring& path, size_t prefix) {
    std::string bytes;
    ReadBytes(path, &bytes);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(bytes.substr(start + prefix, end - start - prefix));
    return lines;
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
};

struct Entry {
    std::wstring path;
    std::string content;
    Expect expect;
    DWORD error;  // the open's error for kHashFailed
};

// The tree, a host folder for the child, and what each file should come to.
struct BadTree {
    TempDir root{L"bad"};
    TempDir host{L"badhost"};
    std::vector<Entry> entries;
    int walked_dirs = 1;  // the root; every directory the walker enters adds one flush
    std::wstring dir520;

    ~BadTree() { RemoveLongTree(root.path()); }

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
        REQUIRE(MakeFile(path, body));
        entries.push_back({path, body, expect, error});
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

}  // namespace

TEST_CASE("the walk goes on past every bad file and handles each as designed") {
    DeleteKeyTree(kProductKey);  // the log is on while the product key is absent
    BadTree t;
    const std::wstring& r = t.root.path();

    const std::wstring good = t.Dir(r, L"good");
    t.File(good, L"ok.dll", kRecorded);
    t.File(good, L"zz_last.exe", kRecorded);

    // Held with no sharing: the content cannot be opened, but a valid record
    // is read from the stream, which the lock does not cover on NTFS.
    const std::wstring locked = t.Dir(r, L"locked");
    const std::wstring held = t.File(locked, L"held.dll", kHashFailed, "", ERROR_SHARING_VIOLATION);
    const bool coupled = StreamSharingCoupled();
    if (coupled) MESSAGE("this volume locks a held file's streams too (ntfs-3g under Wine): its record is not read");
    const std::wstring marked = t.File(locked, L"held_marked.dll", coupled ? kLockedRecord : kStoredDigest, "",
                                       ERROR_SHARING_VIOLATION);
    const BYTE stored[16] = {0x5e, 0x70, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 1, 2, 3, 4, 5, 6};
    REQUIRE(WriteFingerprint(marked.c_str(), stored));
    t.File(locked, L"z_after.dll", kRecorded);

    const std::wstring vanish = t.Dir(r, L"vanish");
    t.File(vanish, L"a_trigger.dll", kRecorded);
    t.File(vanish, L"b_vanish.dll", kHashFailed, "", ERROR_FILE_NOT_FOUND);
    t.File(vanish, L"c_after.dll", kRecorded);

    // Open for writing by another handle for the whole walk; and one that a
    // writer grows and cuts back while the walk runs.
    const std::wstring writing = t.Dir(r, L"writing");
    const std::wstring open_for_write = t.File(writing, L"open_for_write.dll", kHashFailed, "", ERROR_SHARING_VIOLATION);
    GrowingWriter writer;
    writer.path = writing + L"\\grown.dll";
    REQUIRE(MakeFile(writer.path, GrowContent(0, kGrowFrom)));
    t.File(writing, L"z_after.dll", kRecorded);

    const std::wstring denied = t.Dir(r, L"denied");
    const std::wstring inside_denied = t.File(denied, L"inside.dll", kRecorded);
    t.File(r, L"denied_z_after.dll", kRecorded);

    const std::wstring foreign = t.Dir(r, L"\u0416\u0443\u0440\u043d\u0430\u043b");
    t.File(foreign, L"\u00e9t\u00e9_\u65e5\u672c.dll", kRecorded, "utf");
    t.File(foreign, L"na\u00efve.EXE", kRecorded, "naive");

    // Paths around the limits: 255 carries a record, 256 to 259 are digested
    // but their stream name does not fit, 260 and more fail to open where the
    // platform keeps MAX_PATH, 520 is never handed on by the walker.
    const std::wstring d200 = t.DirOfLength(r, 200, L'l');
    const std::wstring probe = t.FileOfLength(d200, 260, kNoRecord);
    HANDLE h = CreateFileW(probe.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD long_path_error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    const Expect beyond_max_path = long_path_error ? kHashFailed : kNoRecord;
    if (!long_path_error) MESSAGE("this platform opens paths of 260 characters and more without \\\\?\\");
    t.entries.back().expect = beyond_max_path;
    t.entries.back().error = long_path_error;
    t.FileOfLength(d200, 255, kRecorded);
    t.FileOfLength(d200, 256, kNoRecord);
    t.FileOfLength(d200, 259, kNoRecord);
    t.File(d200, L"zz_after.dll", kRecorded);

    const std::wstring d300 = t.DirOfLength(r, 300, L'm');
    t.FileOfLength(d300, 519, beyond_max_path, long_path_error);
    t.FileOfLength(d300, 520, kNeverSeen);
    t.File(d300, L"zz_after.dll", kNoRecord);
    const std::wstring d516 = t.Dir(d300, std::wstring(215, L'y'));  // entered, but no room for "\*.*"
    t.File(d516, L"a.dll", kNeverSeen);
    t.dir520 = t.Dir(d300, std::wstring(219, L'y'), false);  // its child path does not fit: not entered
    t.File(t.dir520, L"a.dll", kNeverSeen);

    // The host: the child, the checksum library, a log folder.
    REQUIRE(CopyFileW(BinPath(L"walk_child.exe").c_str(), t.host.file(L"walk_child.exe").c_str(), FALSE));
    REQUIRE(CopyFileW(BinPath(L"qor.dll").c_str(), t.host.file(L"qor.dll").c_str(), FALSE));
    REQUIRE(MakeDir(t.host.file(L"log")));

    // Hold the locks, close the directory, start the writer, walk.
    HANDLE held_handle = CreateFileW(held.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE marked_handle = CreateFileW(marked.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE write_handle = CreateFileW(open_for_write.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    REQUIRE(held_handle != INVALID_HANDLE_VALUE);
    REQUIRE(marked_handle != INVALID_HANDLE_VALUE);
    REQUIRE(write_handle != INVALID_HANDLE_VALUE);
    Deny(denied, true);
    const bool denial_holds = !Lists(denied);
    if (!denial_holds) {
        MESSAGE("this platform does not enforce a directory's DACL: the closed directory is walked like any other");
    } else {
        // Entered all the same: it lists nothing, and its flush is counted already.
        for (Entry& e : t.entries)
            if (e.path == inside_denied) e.expect = kNeverSeen;
    }
    writer.Start();

    const std::wstring results = t.host.file(L"results.txt");
    const int code = RunProcess(L"\"" + t.host.file(L"walk_child.exe") + L"\" \"" + results + L"\" \"" + r + L"\" \"" +
                                t.dir520 + L"\"", 120000);
    SetEvent(writer.stop);
    WaitForSingleObject(writer.thread, 30000);
    Deny(denied, false);
    CloseHandle(held_handle);
    CloseHandle(marked_handle);
    CloseHandle(write_handle);
    REQUIRE(code == 0);

    // What the checker was given, and the flushes per root.
    std::map<std::wstring, std::string> checked;
    std::vector<std::string> walked;
    std::string bytes;
    REQUIRE(ReadBytes(results, &bytes));
    for (size_t start = 0, end; (end = bytes.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = bytes.substr(start, end - start);
        if (line.compare(0, 6, "check ") == 0) {
            CHECK(checked.count(Widen(line.substr(39))) == 0);  // each file once
            checked[Widen(line.substr(39))] = line.substr(6, 32);
        } else {
            walked.push_back(line);
        }
    }
    CHECK(walked == std::vector<std::string>{"walked 0 flushes " + std::to_string(t.walked_dirs), "walked 1 flushes 1"});

    std::multiset<std::string> expected_failures;
    std::multiset<std::string> expected_details;
    for (const Entry& e : t.entries) {
        CAPTURE(Narrow(e.path));
        CAPTURE(e.path.size());
        const std::string md5 = Md5Hex(e.content);
        const std::string narrow = NarrowForLog(e.path);
        switch (e.expect) {
            case kRecorded:
                CHECK(checked[e.path] == md5);
                CHECK(RecordDigest(e.path) == md5);
                break;
            case kStoredDigest:
                CHECK(checked[e.path] == Hex(stored));
                CHECK(RecordDigest(e.path) == Hex(stored));
                break;
            case kNoRecord:
                CHECK(checked[e.path] == md5);
                CHECK(RecordDigest(e.path) == "(none)");
                expected_failures.insert("Write fingerprint failed " + narrow + " <206>!");
                break;
            case kHashFailed:
            case kLockedRecord:
                CHECK(checked.count(e.path) == 0);
                CHECK(RecordDigest(e.path) == (e.expect == kLockedRecord ? Hex(stored) : "(none)"));
                expected_failures.insert("Get File hash failed " + narrow + " <" + std::to_string(e.error) + " 3>!");
                break;
            case kNeverSeen:
                CHECK(checked.count(e.path) == 0);
                CHECK(RecordDigest(e.path) == "(none)");
                break;
        }
        if (checked.count(e.path)) expected_details.insert("[2] " + narrow);
    }

    // The grown file was digested whole at one size between 1 MB and 1.9 MB,
    // or its open met the writer's handle; the writer never met the reader's.
    // Where the writer's handle covers the stream too, the record's write may
    // meet it as well; then the log says so, with the error it met.
    const std::string grown_narrow = NarrowForLog(writer.path);
    const std::string grown_failure = "Get File hash failed " + grown_narrow + " <32 3>!";
    const std::string grown_write_failure = "Write fingerprint failed " + grown_narrow + " <";
    bool grown_write_failed = false;
    if (checked.count(writer.path)) {
        CHECK(GrowPrefixDigests().count(checked[writer.path]) == 1);
        const std::string record = RecordDigest(writer.path);
        grown_write_failed = coupled && record != checked[writer.path];
        if (grown_write_failed)
            MESSAGE("grown file: its record's write met the writer; the stream holds " << record);
        else
            CHECK(record == checked[writer.path]);
        expected_details.insert("[2] " + grown_narrow);
    } else {
        expected_failures.insert(grown_failure);
    }
    const std::string grown_outcome = checked.count(writer.path) ? "digested" : "open refused";
    MESSAGE("grown file: " << grown_outcome << "; writer appends " << writer.appends
                           << ", opens refused while the walk read it " << writer.refused);

    std::multiset<std::string> failures;
    int grown_write_failures = 0;
    for (const std::string& line : LinesOf(t.host.file(L"log\\speedup.log"), 22)) {
        if (line.find("failed") == std::string::npos) continue;
        if (grown_write_failed && line.compare(0, grown_write_failure.size(), grown_write_failure) == 0)
            ++grown_write_failures;
        else
            failures.insert(line);
    }
    CHECK(grown_write_failures == (grown_write_failed ? 1 : 0));
    CHECK(Joined(failures) == Joined(expected_failures));
    const std::vector<std::string> details = LinesOf(t.host.file(L"log\\speedup2.log"), 22);
    CHECK(Joined(std::multiset<std::string>(details.begin(), details.end())) == Joined(expected_details));
    CHECK(checked.size() == expected_details.size());
    DeleteKeyTree(kProductKey);
}
