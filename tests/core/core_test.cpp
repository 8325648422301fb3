// The speed core driven in-process: submission and verdicts against a
// recording checker list, start-up and tear-down against the real checker
// stand-in beside the test program with a recording IPC object.
#include <doctest/doctest.h>

#include <process.h>
#include <stdio.h>
#include <string.h>

#include <array>
#include <string>
#include <vector>

#include "bare_core.h"
#include "call_faults.h"
#include "common/hresults.h"
#include "common/unique_handles.h"
#include "core/digest/awaiting_digests.h"
#include "core/digest/block_pacing.h"
#include "core/digest/content_stamp.h"
#include "core/digest/md5.h"
#include "core/file_submission.h"
#include "core/record/fingerprint_record.h"
#include "core/speedup_core.h"
#include "core/verdict/content_hold.h"
#include "core/verdict/record_path.h"
#include "core/verdict/stop_state_pacing.h"
#include "message_pipe.h"
#include "schedule/speedup_policy.h"
#include "speedup_doubles.h"
#include "test_support.h"

using namespace testing_support;
using doubles::Line;

namespace {
// Two made-up digests that differ from each other and from the MD5 values below, so a record shows
// which call wrote it.
const BYTE kDigestA[16] = {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11};
const BYTE kDigestB[16] = {0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x2b, 0x2c, 0x2d, 0x2e, 0x2f, 0x30, 0x31};
// MD5 of the empty input and of "abc" (RFC 1321's test suite).
const BYTE kMd5Empty[16] = {0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04, 0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e};
const BYTE kMd5Abc[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0, 0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
// MD5 of "content".
const BYTE kMd5Content[16] = {0x9a, 0x03, 0x64, 0xb9, 0xe9, 0x9b, 0xb4, 0x80, 0xdd, 0x25, 0xe1, 0xf0, 0x28, 0x4c, 0x85, 0x55};

// The digest kept for a verdict as SubmitFile keeps it, from the file as it is
// now: the verdict that follows is on the content digested.
void KeepDigest(const std::wstring& path, const BYTE* digest) {
    // A file that cannot be opened leaves the stamp zeroed, and the digest is kept with that
    // stamp.
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ContentStamp stamp = {};
    if (file.valid()) ReadContentStamp(file.get(), &stamp);
    KeepAwaitingDigest(stamp, digest);
}

// A core whose wrapper forwards to a recording checker list, with its mutex,
// a temp folder and a manual-reset exit event; the module-wide counters start
// from zero.
struct CoreFixture {
    // Declared before the core that gets its address, and so destroyed after it.
    doubles::RecordingCheckerList list;
    doubles::BareCore bare{&list};
    CSpeedup* core = bare.core;
    TempDir dir{L"core"};
    // While the event is unset the service counts as running. Once set it stays set, so every
    // later pause on it ends at once.
    HANDLE exit_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    CoreFixture() {
        g_nSubmitCount = 0;
        g_nSafeCount = 0;
    }
    ~CoreFixture() { CloseHandle(exit_event); }
    std::wstring File(const std::wstring& name, const std::string& content = "") {
        const std::wstring path = dir.file(name);
        WriteBytes(path, content);
        return path;
    }
    // A verdict on the file's content as it is now, digested as digest (by
    // default the MD5 of "content", which the fixtures' files hold).
    HRESULT Verdict(const std::wstring& path, LONG verdict, const BYTE* digest = kMd5Content) {
        KeepDigest(path, digest);
        return core->Callback()->OnCheckResult(path.c_str(), 0, 1, digest, verdict, 0);
    }
};

// A core whose verdicts send their pipe lines to a message pipe of the test.
struct PipedCoreFixture : CoreFixture {
    doubles::MessagePipe pipe;
    explicit PipedCoreFixture(const wchar_t* name) : pipe(name) {
        // Connected after the base class has built the core. The destructor nulls the handle again
        // before pipe and core are destroyed.
        core->m_hNotifyPipe = pipe.Connect();
        REQUIRE(core->m_hNotifyPipe != nullptr);
    }
    ~PipedCoreFixture() { core->m_hNotifyPipe = nullptr; }  // the pipe's end is the test's
};

// "(none)" stands for a stream that cannot be read and so differs from an empty one.
std::string StreamOf(const std::wstring& path) {
    std::string bytes;
    if (!ReadBytes(path + L":QOR", &bytes)) return "(none)";
    return bytes;
}

// The record of exactly this spelling. Wine's emulation keeps it as a
// sibling file, and opening "ab.dll:QOR" there falls back to any case of it
// ("AB.dll:QOR"): only the folder's listing tells whose it is.
std::string StreamOfExactly(const std::wstring& path) {
    if (RealStreams()) return StreamOf(path);
    const std::wstring stream = path + L":QOR";
    const std::wstring name = stream.substr(stream.find_last_of(L'\\') + 1);
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((path.substr(0, path.find_last_of(L'\\') + 1) + L"*").c_str(), &found);
    bool listed = false;
    if (find != INVALID_HANDLE_VALUE) {
        do {
            listed = listed || name == found.cFileName;
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    return listed ? StreamOf(path) : "(none)";
}

bool HoldsValidRecordOf(const std::string& stream, const BYTE* digest) {
    // The size is checked first, since exactly 32 bytes are copied into the record.
    if (stream.size() != 32) return false;
    FingerprintRecord record;
    memcpy(&record, stream.data(), 32);
    return VerifyFingerprint(&record) && memcmp(record.digest, digest, 16) == 0;
}

// Pads the file name with 'p' until the whole path has the wanted length. For 256 and ".dll" the
// padding stops at 252 characters. The file is not created, and a folder path that is too long
// already gives a longer result.
std::wstring PathOfLength(const TempDir& dir, size_t length, const wchar_t* tail) {
    std::wstring path = dir.path() + L"\\";
    const size_t tail_length = wcslen(tail);
    while (path.size() + tail_length < length) path += L'p';
    return path + tail;
}
}  // namespace

// The function is given everything from the last dot on. In ".b\\readme" that dot belongs to a
// folder name, so the rest is no candidate extension.
TEST_CASE("candidates are .exe, .dll and .ocx after the last dot of the whole path, case ignored") {
    struct Case {
        const wchar_t* extension;
        int candidate;
    } cases[] = {
        {L".exe", 1}, {L".EXE", 1}, {L".Dll", 1}, {L".ocx", 1},  {L".ex", 0},
        {L".exe.bak", 0}, {L".bak", 0}, {L".b\\readme", 0}, {L".", 0}, {L"", 0},
    };
    for (const Case& c : cases) {
        CAPTURE(Narrow(c.extension));
        CHECK(IsCandidateExtension(c.extension) == c.candidate);
    }
}

TEST_CASE("SubmitFile hands candidates with their digest to the checker and skips the rest") {
    CoreFixture fx;
    // A folder with a dot in its name, for a file that has no extension of its own.
    CreateDirectoryW(fx.dir.file(L"a.b").c_str(), nullptr);
    const std::wstring notepad = fx.File(L"NOTEPAD.EXE");
    const std::wstring control = fx.File(L"ctl.ocx");
    const std::wstring skipped[] = {fx.File(L"a.b\\readme"), fx.File(L"setup.exe.bak"), fx.File(L"noext"),
                                    fx.File(L"notes.txt")};
    // The exit event cuts every pause short; empty files are digested without one.
    SetEvent(fx.exit_event);
    for (const std::wstring& path : skipped) fx.core->SubmitFile(path.c_str(), fx.exit_event);
    CHECK(fx.list.checks == 0);

    fx.core->SubmitFile(notepad.c_str(), fx.exit_event);
    // NOTEPAD.EXE is the first entry in the log, so none of the four skipped files reached the
    // checker.
    CHECK(fx.list.log.Calls() == std::vector<std::wstring>{L"CheckFile " + notepad});
    CHECK(memcmp(fx.list.last_digest, kMd5Empty, 16) == 0);
    fx.core->SubmitFile(control.c_str(), fx.exit_event);
    CHECK(fx.list.checks == 2);

    SUBCASE("content is digested while the service runs") {
        // Needed for a file with content: a set exit event breaks off its digest, as the next
        // subcase shows.
        ResetEvent(fx.exit_event);
        const std::wstring lib = fx.File(L"lib.Dll", "abc");
        fx.core->SubmitFile(lib.c_str(), fx.exit_event);
        CHECK(fx.list.checks == 3);
        CHECK(memcmp(fx.list.last_digest, kMd5Abc, 16) == 0);
    }
    SUBCASE("a stop during the digest, a missing file: nothing submitted, the count unchanged") {
        // The event is still set here, so the digest of "abc" is abandoned. For the missing file
        // it is reset first, so that the failure comes from the file and not from the stop.
        fx.core->SubmitFile(fx.File(L"busy.dll", "abc").c_str(), fx.exit_event);
        ResetEvent(fx.exit_event);
        fx.core->SubmitFile(fx.dir.file(L"gone.exe").c_str(), fx.exit_event);
        CHECK(fx.list.checks == 2);
        // Two successful submissions were counted above, and neither attempt here adds to them.
        CHECK(g_nSubmitCount == 2);
    }
    SUBCASE("a skipped file pauses on the running service's exit event") {
        ResetEvent(fx.exit_event);
        const DWORD start = GetTickCount();
        fx.core->SubmitFile(skipped[0].c_str(), fx.exit_event);
        CHECK(GetTickCount() - start >= 900);  // a 1000 ms wait, measured with the tick's coarse grain
    }
}

// Of 47 submissions the 5th and 6th fail, which leaves 45 successes. The first pair follows
// success 21, the second follows success 21 + 22 = 43, and a third would need success 65.
TEST_CASE("Flush and Commit run together with the 21st success, then with every 22nd") {
    CoreFixture fx;
    const std::wstring path = fx.File(L"same.dll");
    SetEvent(fx.exit_event);
    fx.list.failing_checks = {5, 6};  // failures do not count
    // The set event ends the pauses at once; the file is empty, so its digest is not broken off by
    // it.
    for (int i = 0; i < 47; ++i) fx.core->SubmitFile(path.c_str(), fx.exit_event);

    const std::vector<std::wstring> calls = fx.list.log.Calls();
    std::vector<int> pairs_after_success;
    int successes = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        // Lines that start with "CheckFile " stand for the successful checks: 45 of the 47.
        if (calls[i].compare(0, 10, L"CheckFile ") == 0) ++successes;
        if (calls[i] == L"Flush") {
            REQUIRE(i + 1 < calls.size());
            CHECK(calls[i + 1] == L"Commit");
            // Notes after how many successes each pair came, to be compared with 21 and 43 below.
            pairs_after_success.push_back(successes);
        }
    }
    CHECK(successes == 45);
    CHECK(fx.list.log.Count(L"Commit") == 2);
    CHECK(pairs_after_success == std::vector<int>{21, 43});
}

TEST_CASE("after the wrapper is gone SubmitFile does nothing") {
    CoreFixture fx;
    // The wrapper is deleted and the pointer nulled by hand. SubmitFile has to notice the null
    // pointer before it looks at the file or the event; the second call even passes a null event.
    doubles::DeleteWrapper(fx.core->m_pChecker);
    fx.core->m_pChecker = nullptr;
    fx.core->SubmitFile(fx.File(L"x.exe").c_str(), fx.exit_event);  // exit event not set: a pause would show
    fx.core->SubmitFile(fx.File(L"x.exe").c_str(), nullptr);
    CHECK(fx.list.checks == 0);
    CHECK(g_nSubmitCount == 0);
}

TEST_CASE("a verdict acts on the fingerprint by its group, and always logs and notifies") {
    enum State { kNone, kValid, kInvalid };
    enum Expect { kStaysAsItWas, kWrittenWithGivenDigest, kDeleted };
    struct Case {
        LONG verdict;
        State before;
        Expect after;
    } cases[] = {
        {2, kNone, kWrittenWithGivenDigest},  {4, kNone, kWrittenWithGivenDigest},
        {4, kValid, kStaysAsItWas},           {2, kValid, kStaysAsItWas},
        {2, kInvalid, kWrittenWithGivenDigest}, {-3, kValid, kDeleted},
        {3, kValid, kDeleted},                {-6, kValid, kDeleted},
        {-1, kValid, kDeleted},               {-3, kInvalid, kStaysAsItWas},
        {3, kInvalid, kStaysAsItWas},         {-2, kNone, kStaysAsItWas},
        {0, kValid, kStaysAsItWas},           {1, kValid, kStaysAsItWas},
        {5, kValid, kStaysAsItWas},           {-7, kValid, kStaysAsItWas},
        {0, kNone, kStaysAsItWas},
    };
    PipedCoreFixture fx(L"verdicts");
    doubles::MessagePipe& pipe = fx.pipe;
    REQUIRE(pipe.created());

    int n = 0;
    for (const Case& c : cases) {
        CAPTURE(c.verdict);
        CAPTURE(static_cast<int>(c.before));
        const std::wstring path = fx.File(L"f" + std::to_wstring(++n) + L".dll", "content");
        if (c.before == kValid) REQUIRE(WriteFingerprint(path.c_str(), kDigestA));
        if (c.before == kInvalid) REQUIRE(WriteBytes(path + L":QOR", std::string(32, 'x')));
        const std::string before = StreamOf(path);

        CHECK(fx.Verdict(path, c.verdict) == hr::kOk);

        const std::string after = StreamOf(path);
        if (c.after == kStaysAsItWas) CHECK(after == before);
        if (c.after == kWrittenWithGivenDigest) CHECK(HoldsValidRecordOf(after, kMd5Content));
        if (c.after == kDeleted) CHECK(after == "(none)");
        CHECK(Exists(path));
        CHECK(pipe.MessagesBeforeMarker() ==
              std::vector<std::wstring>{Line(L"[" + std::to_wstring(c.verdict) + L"] " + path + L"\n")});
    }
}

namespace {
// Sets the last-write time to the one given, or to now (a touch).
bool SetLastWrite(const std::wstring& path, const FILETIME* when) {
    // FILE_WRITE_ATTRIBUTES is all that SetFileTime needs, so the content is not opened for
    // writing.
    UniqueFile file(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr));
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return file.valid() && SetFileTime(file.get(), nullptr, nullptr, when != nullptr ? when : &now);
}
}  // namespace

TEST_CASE("a verdict on a file changed since its digest writes no record and says why; one only touched, or "
          "rewritten with the same bytes, gets its record") {
    enum Change {
        kUnchanged,
        kRewrittenSameBytes,
        kRewrittenSameSize,
        kRewrittenOtherSize,
        kTouched,
        kRenamedAway,
        kDeleted,
        kDirectory
    };
    struct Case {
        const char* name;
        Change change;
        int code;  // 0: the record is written
    } cases[] = {
        {"unchanged", kUnchanged, 0},
        {"rewritten with the same size", kRewrittenSameSize, ERROR_FILE_INVALID},
        {"rewritten with another size", kRewrittenOtherSize, ERROR_FILE_INVALID},
        {"touched", kTouched, 0},
        {"rewritten with the same bytes", kRewrittenSameBytes, 0},
        {"renamed away", kRenamedAway, ERROR_FILE_NOT_FOUND},
        {"deleted", kDeleted, ERROR_FILE_NOT_FOUND},
        {"replaced by a directory", kDirectory, ERROR_FILE_INVALID},
    };
    // Written long ago, as the files of a Windows directory are: a rewrite
    // now always gives another last-write time.
    const FILETIME kLongAgo = {0xd53e8000, 0x01c0a2a6};
    PipedCoreFixture fx(L"changed");
    doubles::MessagePipe& pipe = fx.pipe;

    int n = 0;
    for (const Case& c : cases) {
        const std::string change = c.name;
        CAPTURE(change);
        const std::wstring path = fx.File(L"changed" + std::to_wstring(++n) + L".dll", "content");
        REQUIRE(SetLastWrite(path, &kLongAgo));
        // The recording checker takes path and digest; its verdict comes once
        // the file has been changed.
        fx.core->SubmitFile(path.c_str(), fx.exit_event);
        REQUIRE(fx.list.log.Calls().back() == L"CheckFile " + path);
        BYTE judged[16];
        memcpy(judged, fx.list.last_digest, 16);

        const std::wstring moved = path + L".old";
        switch (c.change) {
            case kUnchanged: break;
            case kRewrittenSameBytes: REQUIRE(WriteBytes(path, "content")); break;
            case kRewrittenSameSize: REQUIRE(WriteBytes(path, "CONTENT")); break;
            case kRewrittenOtherSize: REQUIRE(WriteBytes(path, "other content")); break;
            case kTouched: REQUIRE(SetLastWrite(path, nullptr)); break;
            case kRenamedAway: REQUIRE(MoveFileW(path.c_str(), moved.c_str())); break;
            case kDeleted: REQUIRE(DeleteFileW(path.c_str())); break;
            case kDirectory:
                REQUIRE(DeleteFileW(path.c_str()));
                REQUIRE(CreateDirectoryW(path.c_str(), nullptr));
                break;
        }
        CHECK(fx.core->Callback()->OnCheckResult(path.c_str(), 0, 1, judged, 2, 0) == hr::kOk);

        std::vector<std::wstring> expected{Line(L"[2] " + path + L"\n")};
        if (c.code == 0) {
            CHECK(HoldsValidRecordOf(StreamOf(path), judged));
            CHECK(memcmp(judged, kMd5Content, 16) == 0);
        } else {
            CHECK(StreamOf(path) == "(none)");
            CHECK(StreamOf(moved) == "(none)");
            expected.push_back(Line(L"[2] " + path + L" write failed <" + std::to_wstring(c.code) + L">!\n"));
        }
        CHECK(pipe.MessagesBeforeMarker() == expected);
    }
}

namespace {
// A stamp of a file that is nowhere: the memory is filled and drained with
// these, as submissions answered in turn fill and drain it.
ContentStamp MadeUpStamp(DWORD n) {
    // Each n gives a file identity and a size of its own, so no two made-up stamps are taken for
    // the same file.
    ContentStamp stamp = {};
    stamp.taken = true;
    stamp.file = {0xFEED0000u, n >> 16, n};
    stamp.sizeLow = n;
    return stamp;
}

// Submissions answered at once, each on a file of its own.
void AnsweredSubmissions(DWORD first, DWORD count) {
    // Each digest is forgotten before the next is kept, so however many there are, they need one
    // free place at a time and push nothing out.
    for (DWORD n = first; n < first + count; ++n) {
        KeepAwaitingDigest(MadeUpStamp(n), kDigestA);
        ForgetAwaitingDigest(MadeUpStamp(n).file, kDigestA);
    }
}

// Whether the memory holds the digest of the file's content for a verdict to
// come; one that does gives it up.
bool ContentAwaited(const std::wstring& path) {
    ContentStamp now;
    REQUIRE(ReadContentStampOf(path.c_str(), &now));
    ContentStamp kept;
    return ClaimAwaitingDigest(now.file, kMd5Content, &kept);
}

// Looking changes the order: ClaimAwaitingDigest takes the entry out, and putting it back makes it
// the newest. A claim with the wrong digest takes nothing out and returns false.
bool StillKept(DWORD n, const BYTE* digest = kDigestA) {
    ContentStamp kept;
    if (!ClaimAwaitingDigest(MadeUpStamp(n).file, digest, &kept)) return false;
    KeepAwaitingDigest(kept, digest);  // back, as the newest
    return SameStamp(kept, MadeUpStamp(n));
}
}  // namespace

TEST_CASE("the awaiting memory keeps what is still awaited; the oldest gives way only when it is full") {
    SUBCASE("two outstanding outlive 5000 later submissions answered in turn") {
        KeepAwaitingDigest(MadeUpStamp(1), kDigestA);
        KeepAwaitingDigest(MadeUpStamp(2), kDigestB);
        // 5000 submissions pass through while entries 1 and 2 stay. A memory that simply overwrote
        // its oldest place would have lost both.
        AnsweredSubmissions(100, 5000);
        CHECK(StillKept(1));
        CHECK(StillKept(2, kDigestB));
        CHECK_FALSE(StillKept(2, kDigestA));  // kept with another digest: not this one's
        CHECK(StillKept(2, kDigestB));        // and a wrong digest leaves it there
    }
    SUBCASE("full: a new digest takes a freed place first, else the oldest gives way") {
        // Whatever was kept before gives way to these, oldest first.
        for (DWORD n = 0; n < kDigestsAwaitingVerdict; ++n) KeepAwaitingDigest(MadeUpStamp(n), kDigestA);
        // Frees a place in the middle of a full memory, so the next digest needs no eviction
        // although entry 0 is the oldest.
        ForgetAwaitingDigest(MadeUpStamp(10).file, kDigestA);
        KeepAwaitingDigest(MadeUpStamp(50000), kDigestA);  // into the freed place
        // This look also moves entry 0 to the newest end, which makes entry 1 the oldest before
        // the next digest is kept.
        CHECK(StillKept(0));
        KeepAwaitingDigest(MadeUpStamp(50001), kDigestA);  // full: the oldest, now 1, gives way
        CHECK_FALSE(StillKept(1));
        CHECK(StillKept(2));
        CHECK(StillKept(50000));
        CHECK(StillKept(50001));
    }
    SUBCASE("a file kept again is kept with its new digest, in one place") {
        KeepAwaitingDigest(MadeUpStamp(7), kDigestA);
        KeepAwaitingDigest(MadeUpStamp(7), kDigestB);
        // Digest A must be gone: a second entry for the same file would let a verdict on the old
        // content through.
        CHECK_FALSE(StillKept(7, kDigestA));
        CHECK(StillKept(7, kDigestB));
        ForgetAwaitingDigest(MadeUpStamp(7).file, kDigestB);
        CHECK_FALSE(StillKept(7, kDigestB));
    }
}

TEST_CASE("the awaiting memory keeps no stamp that was not taken, and lets go of a refused submission") {
    {
        // A digest from a record leaves the stamp not taken; its identity
        // fields are whatever they held, here those of a file.
        ContentStamp never_taken = MadeUpStamp(90001);
        ForgetAwaitingDigest(never_taken.file, kDigestA);
        never_taken.taken = false;
        KeepAwaitingDigest(never_taken, kDigestA);
        ContentStamp kept;
        CHECK_FALSE(ClaimAwaitingDigest(never_taken.file, kDigestA, &kept));
    }
    struct Case {
        const char* name;
        std::vector<int> failing_checks;
        bool kept;
    } cases[] = {
        {"CheckFile accepted: kept until its verdict", {}, true},
        {"CheckFile refused: let go at once", {1}, false},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        CoreFixture fx;
        fx.list.failing_checks = c.failing_checks;
        const std::wstring path = fx.File(L"refused.dll", "content");
        fx.core->SubmitFile(path.c_str(), fx.exit_event);
        REQUIRE(fx.list.checks == 1);
        CHECK(ContentAwaited(path) == c.kept);
    }
}

TEST_CASE("a digest whose seek or read fails submits nothing and keeps nothing") {
    for (FaultedCall call : {FaultedCall::kSetFilePointer, FaultedCall::kReadFile}) {
        CAPTURE(std::string(FaultedCallName(call)));
        CoreFixture fx;
        const std::wstring path = fx.File(L"unread.dll", "content");
        REQUIRE(InstallCallFaults(nullptr));
        {
            ScopedCallFault fault(call, 1, GetCurrentThreadId());
            fx.core->SubmitFile(path.c_str(), fx.exit_event);
            CHECK(CallFaultFired(call));
        }
        CHECK(fx.list.checks == 0);
        CHECK(g_nSubmitCount == 0);
        CHECK_FALSE(ContentAwaited(path));
    }
}

namespace {
// One verdict's situation: the file, the path and digest its verdict gives,
// the record that must be on the file afterwards (none when code is not 0).
struct Judged {
    std::wstring file;
    // The name the verdict uses. It may be spelt differently from the submitted path or be another
    // name of the same file.
    std::wstring verdictPath;
    BYTE digest[16];
    std::wstring recordOn;  // the name whose stream shows the record
    // While valid, it holds the record's stream open without sharing, so the stage has to fill
    // before itself and the loop must not read the stream.
    UniqueFile heldStream;
    std::string before = "(not taken)";  // the stream before the verdict, when it cannot be read then
};

// Written long ago, as the files of a Windows directory are: a touch now
// always gives another last-write time.
const FILETIME kLongAgo = {0xd53e8000, 0x01c0a2a6};

void Submitted(PipedCoreFixture& fx, Judged& j, const std::string& content) {
    j.file = fx.File(L"judged.dll", content);
    // Set before SubmitFile so that the stamp kept with the digest holds the old time and a later
    // touch shows.
    REQUIRE(SetLastWrite(j.file, &kLongAgo));
    j.verdictPath = j.recordOn = j.file;
    fx.core->SubmitFile(j.file.c_str(), fx.exit_event);
    REQUIRE(fx.list.log.Calls().back() == L"CheckFile " + j.file);
    memcpy(j.digest, fx.list.last_digest, 16);
}

// Digested from a valid record of its content, so nothing is kept for it.
void SubmittedWithRecord(PipedCoreFixture& fx, Judged& j) {
    j.file = fx.File(L"judged.dll", "content");
    // The record holds the true MD5 of the content, because the checks below expect that value
    // from SubmitFile.
    REQUIRE(WriteFingerprint(j.file.c_str(), kMd5Content));
    j.verdictPath = j.recordOn = j.file;
    fx.core->SubmitFile(j.file.c_str(), fx.exit_event);
    memcpy(j.digest, fx.list.last_digest, 16);
    REQUIRE(memcmp(j.digest, kMd5Content, 16) == 0);
    REQUIRE(fx.list.log.Calls().back() == L"CheckFile " + j.file);
}

// Leaves the core unaware of the file: just the path and the digest that the verdict will bring.
void NotSubmitted(PipedCoreFixture& fx, Judged& j, const std::string& content, const BYTE* digest) {
    j.file = fx.File(L"judged.dll", content);
    j.verdictPath = j.recordOn = j.file;
    memcpy(j.digest, digest, 16);
}

std::wstring Upper(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(towupper(c));
    return text;
}
}  // namespace

TEST_CASE("a verdict writes the record whenever the file's content is the verdict's, else says why") {
    struct Case {
        const char* name;
        void (*stage)(PipedCoreFixture&, Judged&);
        int code;  // 0: the record is written, no failure line
    } cases[] = {
        {"answered after 5000 later submissions, two outstanding",
         [](PipedCoreFixture& fx, Judged& j) {
             KeepAwaitingDigest(MadeUpStamp(3), kDigestB);  // the other one outstanding
             Submitted(fx, j, "content");
             AnsweredSubmissions(100, 5000);
         },
         0},
        {"rewritten with the same size, answered after 5000 later submissions",
         [](PipedCoreFixture& fx, Judged& j) {
             Submitted(fx, j, "content");
             AnsweredSubmissions(100, 5000);
             REQUIRE(WriteBytes(j.file, "CONTENT"));
         },
         ERROR_FILE_INVALID},
        {"its path in upper case",
         [](PipedCoreFixture& fx, Judged& j) {
             Submitted(fx, j, "content");
             j.verdictPath = Upper(j.file);
         },
         0},
        {"its short name",
         [](PipedCoreFixture& fx, Judged& j) {
             j.file = fx.File(L"a rather long name of a library.dll", "content");
             fx.core->SubmitFile(j.file.c_str(), fx.exit_event);
             memcpy(j.digest, fx.list.last_digest, 16);
             j.recordOn = j.file;
             wchar_t shortName[MAX_PATH];
             const DWORD length = GetShortPathNameW(j.file.c_str(), shortName, MAX_PATH);
             REQUIRE(length > 0);
             REQUIRE(length < MAX_PATH);
             j.verdictPath = shortName;
             REQUIRE(j.verdictPath != j.file);
         },
         0},
        {"another hard link of the file",
         [](PipedCoreFixture& fx, Judged& j) {
             Submitted(fx, j, "content");
             j.verdictPath = fx.dir.file(L"link.dll");
             REQUIRE(CreateHardLinkW(j.verdictPath.c_str(), j.file.c_str(), nullptr));
             // Wine's emulation keeps a stream beside the name it was written by.
             j.recordOn = RealStreams() ? j.file : j.verdictPath;
         },
         0},
        {"a fresh core, the file unchanged",
         [](PipedCoreFixture& fx, Judged& j) { NotSubmitted(fx, j, "content", kMd5Content); }, 0},
        {"a fresh core, the file changed",
         [](PipedCoreFixture& fx, Judged& j) { NotSubmitted(fx, j, "changed", kMd5Content); }, ERROR_FILE_INVALID},
        {"never submitted, another digest",
         [](PipedCoreFixture& fx, Judged& j) { NotSubmitted(fx, j, "content", kDigestB); }, ERROR_FILE_INVALID},
        {"kept with another digest",
         [](PipedCoreFixture& fx, Judged& j) {
             NotSubmitted(fx, j, "content", kDigestB);
             KeepDigest(j.file, kDigestA);
         },
         ERROR_FILE_INVALID},
        {"its final verdict has come already, another digest",
         [](PipedCoreFixture& fx, Judged& j) {
             NotSubmitted(fx, j, "content", kDigestB);
             REQUIRE(fx.Verdict(j.file, -3) == hr::kOk);
             fx.pipe.MessagesBeforeMarker();
         },
         ERROR_FILE_INVALID},
        {"digested from its record, the record deleted since",
         [](PipedCoreFixture& fx, Judged& j) {
             SubmittedWithRecord(fx, j);
             REQUIRE(DeleteFingerprint(j.file.c_str()));
         },
         0},
        {"digested from its record, its stream held by another operation",
         [](PipedCoreFixture& fx, Judged& j) {
             SubmittedWithRecord(fx, j);
             j.before = StreamOf(j.file);
             j.heldStream.reset(CreateFileW((j.file + L":QOR").c_str(), FILE_ALL_ACCESS, 0, nullptr, OPEN_EXISTING,
                                            0, nullptr));
             REQUIRE(j.heldStream.valid());
         },
         ERROR_SHARING_VIOLATION},
    };
    for (const Case& c : cases) {
        const std::string name = c.name;
        CAPTURE(name);
        PipedCoreFixture fx(L"judged");
        Judged j;
        c.stage(fx, j);
        if (!j.heldStream.valid()) j.before = StreamOf(j.file);

        CHECK(fx.core->Callback()->OnCheckResult(j.verdictPath.c_str(), 0, 1, j.digest, 2, 0) == hr::kOk);

        j.heldStream.reset();
        std::vector<std::wstring> expected{Line(L"[2] " + j.verdictPath + L"\n")};
        if (c.code == 0) {
            CHECK(HoldsValidRecordOf(StreamOf(j.recordOn), j.digest));
        } else {
            CHECK(StreamOf(j.file) == j.before);
            expected.push_back(Line(L"[2] " + j.verdictPath + L" write failed <" + std::to_wstring(c.code) + L">!\n"));
        }
        CHECK(fx.pipe.MessagesBeforeMarker() == expected);
    }
}

TEST_CASE("a pending verdict first: the fingerprint verdict that follows still writes the record") {
    CoreFixture fx;
    const std::wstring path = fx.File(L"pending.dll", "content");
    KeepDigest(path, kMd5Content);  // one submission, several verdicts on it
    for (LONG pending : {0, 1, 5, -7}) {
        CAPTURE(pending);
        CHECK(fx.core->Callback()->OnCheckResult(path.c_str(), 0, 1, kMd5Content, pending, 0) == hr::kOk);
        CHECK(StreamOf(path) == "(none)");
    }
    CHECK(fx.core->Callback()->OnCheckResult(path.c_str(), 0, 1, kMd5Content, 2, 0) == hr::kOk);
    CHECK(HoldsValidRecordOf(StreamOf(path), kMd5Content));
}

TEST_CASE("a verdict without path, context or digest changes and sends nothing") {
    PipedCoreFixture fx(L"nulls");
    doubles::MessagePipe& pipe = fx.pipe;
    const std::wstring path = fx.File(L"n.dll", "content");
    auto* callback = fx.core->Callback();
    CHECK(callback->OnCheckResult(nullptr, 0, 1, kDigestB, 2, 0) == hr::kOk);
    // The third argument is the context; with 0 the verdict is dropped even though path and digest
    // are given.
    CHECK(callback->OnCheckResult(path.c_str(), 0, 0, kDigestB, 2, 0) == hr::kOk);
    CHECK(callback->OnCheckResult(path.c_str(), 0, 1, nullptr, 2, 0) == hr::kOk);
    CHECK(pipe.MessagesBeforeMarker().empty());
    CHECK(StreamOf(path) == "(none)");
    // Verdict 2 would normally be counted towards the next commit, so a dropped one must not raise
    // the counter.
    CHECK(g_nSafeCount == 0);
}

TEST_CASE("pipe lines: a failed record write adds its line; a long line is cut to 511 characters") {
    PipedCoreFixture fx(L"lines");
    doubles::MessagePipe& pipe = fx.pipe;

    SUBCASE("a 256-character path can be digested but carries no stream") {
        const std::wstring path = PathOfLength(fx.dir, 256, L".dll");
        REQUIRE(path.size() == 256);
        CHECK(fx.Verdict(path, 2) == hr::kOk);
        const std::vector<std::wstring> lines = pipe.MessagesBeforeMarker();
        REQUIRE(lines.size() == 2);
        CHECK(lines[0] == Line(L"[2] " + path + L"\n"));
        const std::wstring head = L"[2] " + path + L" write failed <";
        // The error code is left open; only the text before and after it is compared.
        CHECK(lines[1].compare(0, head.size(), head) == 0);
        // The four characters are '>', '!', the line feed and the terminator that Line adds.
        CHECK(lines[1].substr(lines[1].size() - 4) == Line(L">!\n"));
    }
    SUBCASE("a file deleted before its verdict gets no record, and nothing is created for it") {
        const std::wstring path = fx.File(L"gone.dll", "content");
        KeepDigest(path, kDigestB);  // digested, then deleted before the verdict
        REQUIRE(DeleteFileW(path.c_str()));
        CHECK(fx.core->Callback()->OnCheckResult(path.c_str(), 0, 1, kDigestB, 4, 0) == hr::kOk);
        CHECK(pipe.MessagesBeforeMarker() ==
              std::vector<std::wstring>{Line(L"[4] " + path + L"\n"), Line(L"[4] " + path + L" write failed <2>!\n")});
        CHECK_FALSE(Exists(path));
        // Opening a stream for writing could create the file anew, so both names are checked.
        CHECK_FALSE(Exists(path + L":QOR"));  // Wine keeps a stream as a file of its own
    }
    SUBCASE("a line longer than 511 characters is sent cut, with its terminator") {
        // With "[0] " in front and the line feed behind, the line would have 605 characters. The
        // cut at 511 takes the end of the path and the line feed; the terminator makes the message
        // 512 long.
        const std::wstring path = PathOfLength(fx.dir, 600, L".txt");
        CHECK(fx.Verdict(path, 0) == hr::kOk);
        const std::vector<std::wstring> lines = pipe.MessagesBeforeMarker();
        REQUIRE(lines.size() == 1);
        CHECK(lines[0].size() == 512);
        CHECK(lines[0] == Line((L"[0] " + path).substr(0, 511)));
    }
}

TEST_CASE("every 20th fingerprint verdict commits once; other verdicts do not count") {
    CoreFixture fx;
    const std::wstring path = fx.File(L"c.dll", "content");
    int fingerprints = 0;
    for (int i = 0; i < 45; ++i) {
        CAPTURE(i);
        fx.Verdict(path, i % 2 == 0 ? 2 : 4);  // the first writes the record; the rest find it valid
        ++fingerprints;
        fx.Verdict(path, 1);
        CHECK(fx.list.log.Count(L"Commit") == fingerprints / 20);
    }
    CHECK(g_nSafeCount == 5);
    CHECK(HoldsValidRecordOf(StreamOf(path), kMd5Content));
}

namespace {
// Argument of one sending thread. The core is shared by all four; path_head differs, so no two
// threads name the same file.
struct VerdictBurst {
    CSpeedup* core;
    std::wstring path_head;
};
unsigned __stdcall SendBurst(void* param) {
    VerdictBurst* burst = static_cast<VerdictBurst*>(param);
    for (int i = 0; i < 50; ++i) {
        // A head of 254 characters, one or two digits and ".dll" give 259 or 260 characters.
        const std::wstring path = burst->path_head + std::to_wstring(i) + L".dll";
        burst->core->Callback()->OnCheckResult(path.c_str(), 0, 1, kDigestB, 2, 0);
    }
    return 0;
}
}  // namespace

TEST_CASE("verdicts on four threads at once: every 20th commits, every pipe line arrives whole") {
    PipedCoreFixture fx(L"threads");
    doubles::MessagePipe& pipe = fx.pipe;
    // Paths too long for a stream: each verdict sends its line and a write-failure line.
    VerdictBurst bursts[4];
    HANDLE threads[4];
    for (int t = 0; t < 4; ++t) {
        // Filled before its thread starts. The array stays in place while the threads run, since
        // they work on the caller's copy.
        bursts[t] = {fx.core, PathOfLength(fx.dir, 252, L"") + std::to_wstring(t) + L"_"};
        threads[t] = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, SendBurst, &bursts[t], 0, nullptr));
        REQUIRE(threads[t] != nullptr);
    }
    CHECK(WaitForMultipleObjects(4, threads, TRUE, 60000) == WAIT_OBJECT_0);
    for (HANDLE thread : threads) CloseHandle(thread);

    // 4 threads with 50 verdicts each make 200, and 200 / 20 = 10 commits with nothing left over.
    // A lost increment would show here or in the counter below.
    CHECK(fx.list.log.Count(L"Commit") == 10);
    CHECK(g_nSafeCount == 0);
    // 200 verdict lines and 200 failure lines. The reader may still be collecting them after the
    // senders have ended, hence the wait.
    REQUIRE(pipe.WaitForCount(400));
    int verdict_lines = 0;
    int failure_lines = 0;
    for (const std::wstring& line : pipe.Messages()) {
        REQUIRE(line.size() > 6);
        CHECK(line.compare(0, 4, L"[2] ") == 0);
        CHECK(line.substr(line.size() - 2) == Line(L"\n"));
        // The only null character is the last one, so no message holds two lines run together.
        CHECK(line.find(L'\0') == line.size() - 1);
        if (line.find(L" write failed <") != std::wstring::npos) {
            ++failure_lines;
        } else {
            ++verdict_lines;
        }
    }
    CHECK(verdict_lines == 200);
    CHECK(failure_lines == 200);
}

TEST_CASE("a verdict after Uninit, with neither wrapper nor mutex, does no harm") {
    CSpeedup* core = new CSpeedup(&CSpeedupPolicy::Instance()->m_dwIoIdle);
    core->AddRef();
    TempDir dir(L"late");
    const std::wstring path = dir.file(L"late.dll");
    WriteBytes(path, "content");
    g_nSafeCount = 19;  // this verdict would commit
    KeepDigest(path, kMd5Content);
    CHECK(core->Callback()->OnCheckResult(path.c_str(), 0, 1, kMd5Content, 2, 0) == hr::kOk);
    CHECK(g_nSafeCount == 0);
    CHECK(HoldsValidRecordOf(StreamOf(path), kMd5Content));
    CHECK(core->Uninit() == hr::kOk);
    core->Release();
}

namespace {
struct StartedCore {
    doubles::RecordingIpc ipc;
    CSpeedup* core = new CSpeedup(&CSpeedupPolicy::Instance()->m_dwIoIdle);
    StartedCore() { core->AddRef(); }
    ~StartedCore() {
        core->Uninit();
        core->Release();
    }
    std::wstring Command(const wchar_t* verb) const { return verb + std::to_wstring(GetCurrentProcessId()); }
};

HANDLE g_apcRelease = nullptr;
// Keeps the thread it is queued to busy until the event is set, or for 30 seconds at most.
void CALLBACK BlockingApc(ULONG_PTR) { WaitForSingleObject(g_apcRelease, 30000); }
}  // namespace

TEST_CASE("Init against the checker stand-in registers the host; Uninit undoes everything") {
    StartedCore s;
    REQUIRE(s.core->Init(doubles::ForModule(&s.ipc), GetModuleHandleW(nullptr)) == hr::kOk);
    CHECK(s.ipc.sent.Calls() == std::vector<std::wstring>{s.Command(L"add_proc_id ")});
    CHECK(s.core->m_pChecker != nullptr);
    CHECK(s.core->m_hMutex != nullptr);
    CHECK(s.core->m_hApcThread != nullptr);
    CHECK(s.core->m_hApcEvent != nullptr);
    CHECK(s.core->m_pIpc == doubles::ForModule(&s.ipc));
    CHECK(std::wstring(s.core->m_szModuleDir) == ExeDir() + L"\\");
    CHECK(std::wstring(s.core->m_szCacheFile) == ExeDir() + L"\\speedup.cache");
    CHECK(std::wstring(s.core->m_szCheckerDll) == ExeDir() + L"\\MOXRep.DLL");
    CHECK(GetModuleHandleW(L"MOXRep.DLL") != nullptr);

    CHECK(s.core->Uninit() == hr::kOk);
    CHECK(s.ipc.sent.Calls() ==
          std::vector<std::wstring>{s.Command(L"add_proc_id "), s.Command(L"remove_proc_id ")});
    CHECK(s.core->m_pChecker == nullptr);
    CHECK(s.core->m_hMutex == nullptr);
    CHECK(s.core->m_hApcThread == nullptr);
    CHECK(s.core->m_hApcEvent == nullptr);
    CHECK(s.core->m_pIpc == nullptr);
    CHECK(s.core->m_hModule == nullptr);
    CHECK(GetModuleHandleW(L"MOXRep.DLL") == nullptr);

    CHECK(s.core->Uninit() == hr::kOk);  // a second one sends nothing
    CHECK(s.ipc.sent.Calls().size() == 2);
}

TEST_CASE("a monitor that refuses registration: Init succeeds, Uninit still unregisters") {
    StartedCore s;
    s.ipc.accept = false;
    REQUIRE(s.core->Init(doubles::ForModule(&s.ipc), GetModuleHandleW(nullptr)) == hr::kOk);
    CHECK(s.core->Uninit() == hr::kOk);
    CHECK(s.ipc.sent.Calls() ==
          std::vector<std::wstring>{s.Command(L"add_proc_id "), s.Command(L"remove_proc_id ")});
}

// A failed Init has to undo its own steps, so these checks come before the fixture's destructor
// calls Uninit.
TEST_CASE("Init without an IPC object fails and leaves no thread, event or mutex") {
    StartedCore s;
    CHECK(s.core->Init(nullptr, GetModuleHandleW(nullptr)) == hr::kFail);
    CHECK(s.core->m_pChecker == nullptr);
    CHECK(s.core->m_hMutex == nullptr);
    CHECK(s.core->m_hApcThread == nullptr);
    CHECK(s.core->m_hApcEvent == nullptr);
    CHECK(s.ipc.sent.Calls().empty());
}

TEST_CASE("an APC thread still busy 1000 ms after its event is set is terminated with code 1") {
    StartedCore s;
    REQUIRE(s.core->Init(doubles::ForModule(&s.ipc), GetModuleHandleW(nullptr)) == hr::kOk);
    g_apcRelease = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = nullptr;
    REQUIRE(DuplicateHandle(GetCurrentProcess(), s.core->m_hApcThread, GetCurrentProcess(), &thread, 0, FALSE,
                            DUPLICATE_SAME_ACCESS));
    REQUIRE(QueueUserAPC(BlockingApc, thread, 0));
    CHECK(s.core->Uninit() == hr::kOk);
    CHECK(WaitForSingleObject(thread, 5000) == WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    CHECK(code == 1);
    CHECK(s.core->m_hApcThread == nullptr);
    CHECK(s.core->m_hApcEvent == nullptr);
    CloseHandle(thread);
    SetEvent(g_apcRelease);
    CloseHandle(g_apcRelease);
}

// ---------------------------------------------------------------------------
// Stopping: the grace is the work thread's.

TEST_CASE("once the service is stopping a verdict does nothing: no record written or deleted, no line, no commit") {
    PipedCoreFixture fx(L"stopping");
    const std::wstring fresh = fx.File(L"fresh.dll", "content");
    const std::wstring marked = fx.File(L"marked.dll", "content");
    REQUIRE(WriteFingerprint(marked.c_str(), kMd5Content));
    const std::string markedBefore = StreamOf(marked);
    g_nSafeCount = 19;  // the next fingerprint verdict would commit
    fx.core->m_stopState.Begin();

    const struct Case {
        const std::wstring* path;
        LONG verdict;
    } cases[] = {{&fresh, 2}, {&fresh, 4}, {&marked, -3}, {&marked, 3}, {&fresh, 1}};
    for (const Case& c : cases) {
        CAPTURE(c.verdict);
        CHECK(fx.Verdict(*c.path, c.verdict) == hr::kOk);
    }
    CHECK(StreamOf(fresh) == "(none)");
    CHECK(StreamOf(marked) == markedBefore);
    CHECK(fx.pipe.MessagesBeforeMarker().empty());
    CHECK(g_nSafeCount == 19);
    CHECK(fx.list.log.Count(L"Commit") == 0);
    CHECK(fx.core->m_stopState.TakeSetAside() == 5);

    // The next Start: verdicts act again.
    fx.core->m_stopState.End();
    CHECK(fx.Verdict(fresh, 2) == hr::kOk);
    CHECK(HoldsValidRecordOf(StreamOf(fresh), kMd5Content));
    CHECK(fx.list.log.Count(L"Commit") == 1);
}

TEST_CASE("once the service is stopping no checker call starts: no flush, no submission, no periodic pair") {
    CoreFixture fx;
    const std::wstring path = fx.File(L"late.dll", "content");
    g_nSubmitCount = 20;  // the next success would flush and commit
    fx.core->m_stopState.Begin();
    fx.core->FlushChecker();
    fx.core->SubmitFile(path.c_str(), fx.exit_event);
    CHECK(fx.list.log.Calls().empty());
    CHECK(g_nSubmitCount == 20);
    // Refused, the digest is not kept for a verdict that will not come.
    CHECK_FALSE(ContentAwaited(path));
}

namespace {
// Begins stopping after the first block of a read, and counts the blocks.
struct StopAfterFirstBlock : BlockPacing {
    StopState& state;
    StopStatePacing inner;
    int blocks = 0;
    explicit StopAfterFirstBlock(StopState& s) : state(s), inner(s) {}
    bool NextBlock() override {
        if (++blocks == 1) state.Begin();
        return inner.NextBlock();
    }
};
}  // namespace

TEST_CASE("a verdict with nothing kept reads its 2 MB file no further than the block in which stopping began") {
    TempDir dir(L"stopread");
    const std::wstring path = dir.file(L"big.dll");
    const std::string content(2097152, 'b');
    REQUIRE(WriteBytes(path, content));
    BYTE digest[16];
    Md5Digest(content.data(), content.size(), digest);

    StopState state;
    StopAfterFirstBlock pacing(state);
    UniqueFile hold;
    ContentStamp held;
    CHECK(HoldJudgedContent(path.c_str(), digest, pacing, &hold, &held) == ERROR_OPERATION_ABORTED);
    CHECK(pacing.blocks == 1);
    CHECK_FALSE(hold.valid());

    // The same read while running gives the verdict's digest.
    state.End();
    StopStatePacing running(state);
    CHECK(HoldJudgedContent(path.c_str(), digest, running, &hold, &held) == ERROR_SUCCESS);
    CHECK(hold.valid());
}

// ---------------------------------------------------------------------------
// The record lands on the file that was judged, whatever the verdict spells.

TEST_CASE("a verdict's separators and pattern characters never put a record on a neighbour") {
    const struct Case {
        const char* name;
        const wchar_t* verdictName;  // below the fixture's folder
        const wchar_t* judged;       // the file it names, or null for none
        const wchar_t* neighbour;    // holds its own record, which must stay
    } cases[] = {
        {"a mixed separator", L"sub/x.dll", L"sub\\x.dll", L"x.dll"},
        {"'>' (DOS '?')", L"w7b>.dll", nullptr, L"w7bx.dll"},
        {"'<' (DOS '*')", L"w7b<.dll", nullptr, L"w7bxyz.dll"},
        {"'\"' (DOS '.')", L"w7b\"dll", nullptr, L"w7b.dll"},
        {"'?'", L"a?.dll", nullptr, L"ab.dll"},
        {"'*'", L"a*.dll", nullptr, L"abc.dll"},
    };
    const BYTE kNeighbour[16] = {0x4e};
    for (LONG verdict : {-3, 2}) {
        for (const Case& c : cases) {
            const std::string name = c.name;
            CAPTURE(name);
            CAPTURE(verdict);
            PipedCoreFixture fx(L"spelled");
            REQUIRE(CreateDirectoryW(fx.dir.file(L"sub").c_str(), nullptr));
            const std::wstring neighbour = fx.File(c.neighbour, "neighbour");
            REQUIRE(WriteFingerprint(neighbour.c_str(), kNeighbour));
            const std::string neighbourBefore = StreamOf(neighbour);
            std::wstring judged;
            if (c.judged != nullptr) {
                judged = fx.File(c.judged, "content");
                if (verdict < 0) REQUIRE(WriteFingerprint(judged.c_str(), kMd5Content));
            }

            CHECK(fx.Verdict(fx.dir.file(c.verdictName), verdict) == hr::kOk);

            CHECK(StreamOf(neighbour) == neighbourBefore);
            if (c.judged != nullptr && verdict < 0) CHECK(StreamOf(judged) == "(none)");
            if (c.judged != nullptr && verdict > 0) CHECK(HoldsValidRecordOf(StreamOf(judged), kMd5Content));
        }
    }
}

TEST_CASE("names differing only in case side by side: a verdict's record goes onto one file, of its own content, "
          "or nowhere") {
    // Wine's folders are case-sensitive underneath and keep the three of each
    // triple apart; on Windows they are one file, the last content written,
    // and the rules below hold all the same. Which of them an upper-case
    // spelling opens is the folder's choice, so several triples are tried.
    // Wine's emulation finds a sibling stream without regard to case, so only
    // one of a triple can carry a record there: the first's, written first.
    for (const bool recorded : {false, true}) {
        CAPTURE(recorded);
        PipedCoreFixture fx(L"cased");
        for (const wchar_t* base : {L"ab", L"cd", L"ef", L"gh", L"ij", L"kl", L"mn", L"op"}) {
            const std::wstring lower = base;
            const std::wstring upperBase = Upper(lower);
            const std::wstring names[3] = {lower + L".dll", upperBase.substr(0, 1) + lower.substr(1) + L".dll",
                                           upperBase + L".dll"};
            CAPTURE(Narrow(names[0].c_str()));
            std::wstring paths[3];
            BYTE digests[3][16];
            for (int i = 0; i < 3; ++i) paths[i] = fx.File(names[i], Narrow(names[i].c_str()) + " content");
            for (int i = 0; i < 3; ++i) {
                std::string content;
                REQUIRE(ReadBytes(paths[i], &content));
                Md5Digest(content.data(), content.size(), digests[i]);
            }
            const std::wstring upper = fx.dir.file(Upper(names[0]));
            std::string openedContent;
            REQUIRE(ReadBytes(upper, &openedContent));
            BYTE judged[16];
            Md5Digest(openedContent.data(), openedContent.size(), judged);
            if (recorded) REQUIRE(WriteFingerprint(paths[0].c_str(), digests[0]));

            const std::string before[3] = {StreamOfExactly(paths[0]), StreamOfExactly(paths[1]),
                                           StreamOfExactly(paths[2])};
            ContentStamp opened, first;
            REQUIRE(ReadContentStampOf(upper.c_str(), &opened));
            REQUIRE(ReadContentStampOf(paths[0].c_str(), &first));
            for (LONG verdict : {2, -3}) {
                CAPTURE(verdict);
                CHECK(fx.Verdict(upper, verdict, judged) == hr::kOk);
                int changed = 0;
                for (int i = 0; i < 3; ++i) changed += StreamOfExactly(paths[i]) != before[i];
                CHECK(changed <= 1);
                // Another file's record is never touched through this spelling.
                if (!SameFile(opened.file, first.file)) CHECK(StreamOfExactly(paths[0]) == before[0]);
            }
            // No file carries a record of content other than its own.
            for (int i = 0; i < 3; ++i) {
                CAPTURE(i);
                const std::string stream = StreamOfExactly(paths[i]);
                CHECK((stream == "(none)" || HoldsValidRecordOf(stream, digests[i])));
            }
        }
    }
}

namespace {
// Same-size rewrites of the file being judged, from a writer in this process
// that opens, writes and closes as any program would. It rewrites a file once
// the verdict's hold has shut it out (an open refused) and lets it in again:
// the moment the hold is let go for the stream. A file whose record is there
// (a stream with bytes in it) is left alone, for a rewrite after the record landed is a later change, not
// the verdict's: so whatever the interleaving, a record must be of the
// content the file keeps.
struct RacingWriter {
    const std::vector<std::wstring>* files;
    volatile LONG judged;  // index of the file whose verdict runs now
    HANDLE stop;
    LONG rewrites;
};

std::string RaceContent(size_t file, LONG generation) {
    char head[48];
    snprintf(head, sizeof head, "file %03u generation %08ld ", static_cast<unsigned>(file), generation);
    std::string content;
    while (content.size() < 4096) content += head;
    content.resize(4096);
    return content;
}

// False when the open was refused; true otherwise, the file rewritten only
// when asked to and no record is there.
bool OpenAndRewrite(RacingWriter* writer, size_t index, bool rewrite, LONG generation) {
    const std::wstring& path = (*writer->files)[index];
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file.valid()) return false;
    WIN32_FILE_ATTRIBUTE_DATA record;
    const bool recorded = GetFileAttributesExW((path + L":QOR").c_str(), GetFileExInfoStandard, &record) &&
                          (record.nFileSizeLow != 0 || record.nFileSizeHigh != 0);
    if (!rewrite || recorded) return true;
    const std::string content = RaceContent(index, generation);
    DWORD written = 0;
    if (WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr)) {
        InterlockedIncrement(&writer->rewrites);
    }
    return true;
}

unsigned __stdcall RewriteJudgedFiles(void* param) {
    RacingWriter* writer = static_cast<RacingWriter*>(param);
    LONG current = writer->judged;
    bool shutOut = false;
    for (LONG generation = 1; WaitForSingleObject(writer->stop, 0) == WAIT_TIMEOUT; ++generation) {
        const LONG judged = writer->judged;
        if (judged != current) {
            current = judged;
            shutOut = false;
        }
        if (!OpenAndRewrite(writer, static_cast<size_t>(current), shutOut, generation)) shutOut = true;
    }
    return 0;
}
}  // namespace

TEST_CASE("a writer rewriting files with the same size while their verdicts are written: every record is of its "
          "file's content, no stream is left empty") {
    CoreFixture fx;
    std::vector<std::wstring> files;
    std::vector<std::array<BYTE, 16>> digests(150);
    for (size_t i = 0; i < digests.size(); ++i) {
        const std::string content = RaceContent(i, 0);
        files.push_back(fx.File(L"raced" + std::to_wstring(i) + L".dll", content));
        Md5Digest(content.data(), content.size(), digests[i].data());
        KeepDigest(files[i], digests[i].data());
    }
    RacingWriter writer = {&files, 0, CreateEventW(nullptr, TRUE, FALSE, nullptr), 0};
    REQUIRE(writer.stop != nullptr);
    HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, RewriteJudgedFiles, &writer, 0, nullptr));
    REQUIRE(thread != nullptr);
    for (size_t i = 0; i < files.size(); ++i) {
        InterlockedExchange(&writer.judged, static_cast<LONG>(i));
        CHECK(fx.core->Callback()->OnCheckResult(files[i].c_str(), 0, 1, digests[i].data(), 2, 0) == hr::kOk);
    }
    SetEvent(writer.stop);
    const DWORD joined = WaitForSingleObject(thread, 30000);
    CloseHandle(thread);
    CloseHandle(writer.stop);
    REQUIRE(joined == WAIT_OBJECT_0);

    int records = 0;
    int wrong = 0;
    int empty = 0;
    int malformed = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        std::string content;
        REQUIRE(ReadBytes(files[i], &content));
        BYTE now[16];
        Md5Digest(content.data(), content.size(), now);
        const std::string stream = StreamOf(files[i]);
        if (stream == "(none)") continue;
        ++records;
        if (stream.empty()) {
            ++empty;
        } else if (stream.size() != 32) {
            ++malformed;
        } else if (!HoldsValidRecordOf(stream, now)) {
            ++wrong;
        }
    }
    INFO(records << " records on " << files.size() << " files, " << writer.rewrites << " rewrites");
    CHECK(wrong == 0);
    CHECK(empty == 0);
    CHECK(malformed == 0);
}
