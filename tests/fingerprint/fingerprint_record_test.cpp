#include <doctest/doctest.h>

#include <string.h>

#include <string>

#include "core/record/fingerprint_record.h"
#include "core/record/qor_checksum.h"
#include "test_support.h"

using namespace testing_support;

namespace {

const BYTE kDigest[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                          0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
// Fill value that does not occur in kDigest, so a buffer holding it in all 16 bytes cannot have
// received that digest.
const BYTE kUntouched = 0xAA;

// The record as its format lays it out, built here without the module's writer.
std::string RecordBytes(const BYTE* digest, DWORD version, const BYTE* seal) {
    // The checksum runs over 20 bytes, the 16 of the digest and then the 4 of the seal, but the
    // seal itself is not stored. A record made with another seal therefore has the right layout
    // and still fails verification.
    BYTE sealed[20];
    memcpy(sealed, digest, 16);
    memcpy(sealed + 16, seal, 4);
    const DWORD checksum = qorCRCFromBuffer(0, sealed, 20);
    std::string bytes("QOR.ZAL.");
    // Low byte first: version 1 becomes 01 00 00 00. The fields then start at 0 (magic), 4 (tag),
    // 8 (version), 12 (digest) and 28 (checksum), 32 bytes in all; the damage cases below cut the
    // string at these places.
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>(version >> (8 * i));
    bytes.append(reinterpret_cast<const char*>(digest), 16);
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>(checksum >> (8 * i));
    return bytes;
}

std::string ValidRecord() { return RecordBytes(kDigest, 1, kFingerprintSeal); }

// A file with main data and, optionally, a "QOR" stream of given content.
struct StreamFixture {
    // Must stay declared before file: members are initialised in declaration order, and file's
    // initialiser calls dir.file.
    TempDir dir{L"fp"};
    std::wstring file;
    explicit StreamFixture(const std::wstring& name = L"target.dll") : file(dir.file(name)) {
        WriteBytes(file, "main data");
    }
    std::wstring Stream() const { return file + L":QOR"; }
    void SetStream(const std::string& bytes) const { REQUIRE(WriteBytes(Stream(), bytes)); }
    // The result of ReadBytes is dropped, so an empty string does not tell a missing stream from
    // an empty one. Tests that need the difference also ask Exists.
    std::string StreamBytes() const {
        std::string bytes;
        ReadBytes(Stream(), &bytes);
        return bytes;
    }
    std::string MainBytes() const {
        std::string bytes;
        ReadBytes(file, &bytes);
        return bytes;
    }
};

// Digest buffer for one read, filled beforehand so that a failing call that writes into it is
// noticed.
struct Output {
    BYTE digest[16];
    Output() { memset(digest, kUntouched, 16); }
    bool Untouched() const {
        for (BYTE b : digest) {
            if (b != kUntouched) return false;
        }
        return true;
    }
    bool Is(const BYTE* expected) const { return memcmp(digest, expected, 16) == 0; }
};

// A path of exactly `length` characters naming a file inside dir.
std::wstring PathOfLength(const TempDir& dir, size_t length) {
    // The added 1 is the separator after the folder, and the 4 taken off below is ".dll". With a
    // 40-character folder and length 255, prefix is 41 and 210 letters follow: 41 + 210 + 4 = 255.
    const size_t prefix = dir.path().size() + 1;
    REQUIRE(length > prefix + 4);
    return dir.file(std::wstring(length - prefix - 4, L'p') + L".dll");
}

}  // namespace

TEST_CASE("a written record has the stored layout and reads back") {
    StreamFixture fx;
    REQUIRE(WriteFingerprint(fx.file.c_str(), kDigest) != 0);
    // Compared with bytes built independently of the writer, so a mistake shared by writer and
    // reader, which a round trip alone would hide, still shows.
    CHECK(fx.StreamBytes() == ValidRecord());
    CHECK(fx.MainBytes() == "main data");
    Output out;
    CHECK(ReadFingerprint(fx.file.c_str(), out.digest) == 1);
    CHECK(out.Is(kDigest));
}

TEST_CASE("writing over a longer stream leaves exactly the 32-byte record") {
    StreamFixture fx;
    // A write that did not cut the stream to its new length would leave 68 of these bytes behind
    // the record.
    fx.SetStream(std::string(100, 'z'));
    REQUIRE(WriteFingerprint(fx.file.c_str(), kDigest) != 0);
    CHECK(fx.StreamBytes() == ValidRecord());
}

TEST_CASE("verification rejects each kind of damage, and the reader then leaves the buffer alone") {
    // Differs from the real seal in the lowest bit of its first byte only, the smallest change the
    // checksum has to notice.
    const BYTE otherSeal[4] = {static_cast<BYTE>(kFingerprintSeal[0] ^ 1), kFingerprintSeal[1],
                               kFingerprintSeal[2], kFingerprintSeal[3]};
    struct Case {
        const char* name;
        std::string record;
        // The two version cases carry a checksum that matches, since it does not cover the
        // version. Only the version check can turn them down.
        FingerprintCheck check;
    } cases[] = {
        {"valid", ValidRecord(), kRecordValid},
        {"magic", "QOR," + ValidRecord().substr(4), kRecordBadMagic},
        {"tag", ValidRecord().substr(0, 4) + "ZAL:" + ValidRecord().substr(8), kRecordBadTag},
        {"version 2 with a right checksum", RecordBytes(kDigest, 2, kFingerprintSeal), kRecordBadVersion},
        {"version 0", RecordBytes(kDigest, 0, kFingerprintSeal), kRecordBadVersion},
        {"checksum off by one bit", ValidRecord().substr(0, 28) + static_cast<char>(ValidRecord()[28] ^ 1) +
                                        ValidRecord().substr(29), kRecordBadChecksum},
        {"digest changed under its checksum", ValidRecord().substr(0, 12) + static_cast<char>(~ValidRecord()[12]) +
                                                  ValidRecord().substr(13), kRecordBadChecksum},
        {"sealed with another value", RecordBytes(kDigest, 1, otherSeal), kRecordBadChecksum},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        // The check is handed a pointer without a length, so a record spliced to the wrong size
        // could be read past its end. Each replacement keeps the size: "QOR," and the 28 bytes
        // from offset 4 make 32.
        REQUIRE(c.record.size() == 32);
        CHECK(CheckFingerprint(c.record.data()) == c.check);
        CHECK(VerifyFingerprint(c.record.data()) == (c.check == kRecordValid ? 1 : 0));

        StreamFixture fx;
        fx.SetStream(c.record);
        Output out;
        CHECK(ReadFingerprint(fx.file.c_str(), out.digest) == (c.check == kRecordValid ? 1 : 0));
        // The extra parentheses are needed: doctest puts its own operator in front of the
        // expression, which would otherwise bind to the condition instead of to the result of the
        // ?: operator.
        CHECK((c.check == kRecordValid ? out.Is(kDigest) : out.Untouched()));
    }
    CHECK(VerifyFingerprint(nullptr) == 0);
}

// Pins the length rule from both sides: 31 good bytes are one too few, while 8 bytes after a full
// record do no harm. A missing stream and an empty one are separate cases that must give the same
// result.
TEST_CASE("only the first 32 bytes of a stream of at least 32 are a record") {
    struct Case {
        const char* name;
        bool stream;
        std::string bytes;
        bool found;
    } cases[] = {
        {"no stream", false, "", false},
        {"empty stream", true, "", false},
        {"31 bytes of a record", true, ValidRecord().substr(0, 31), false},
        {"32 bytes", true, ValidRecord(), true},
        {"40 bytes, valid record first", true, ValidRecord() + "trailing", true},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        StreamFixture fx;
        if (c.stream) fx.SetStream(c.bytes);
        Output out;
        CHECK(ReadFingerprint(fx.file.c_str(), out.digest) == (c.found ? 1 : 0));
        CHECK((c.found ? out.Is(kDigest) : out.Untouched()));
        if (c.stream) CHECK(fx.StreamBytes() == c.bytes);  // reading changes nothing
    }
}

// The stream suffix ":QOR" adds 4 characters. A path of 255 gives a name of 259, or 260 with its
// terminating null, which is exactly MAX_PATH; a path of 256 goes one over.
TEST_CASE("the stream name bound: 255-character paths work everywhere, 256 nowhere") {
    TempDir dir(L"fplen");
    SUBCASE("255 characters") {
        const std::wstring path = PathOfLength(dir, 255);
        REQUIRE(path.size() == 255);
        REQUIRE(WriteBytes(path, "content"));
        CHECK(WriteFingerprint(path.c_str(), kDigest) != 0);
        Output out;
        CHECK(ReadFingerprint(path.c_str(), out.digest) == 1);
        CHECK(out.Is(kDigest));
        // Deleting has to obey the same bound as writing, or a record could be put on a file and
        // not be taken off again.
        CHECK(DeleteFingerprint(path.c_str()) == 1);
        CHECK_FALSE(Exists(path + L":QOR"));
        CHECK(Exists(path));
    }
    SUBCASE("256 characters") {
        const std::wstring path = PathOfLength(dir, 256);
        REQUIRE(path.size() == 256);
        REQUIRE(WriteBytes(path, "content"));
        // The writer refuses without creating anything.
        SetLastError(0);
        CHECK(WriteFingerprint(path.c_str(), kDigest) == 0);
        CHECK(GetLastError() == ERROR_FILENAME_EXCED_RANGE);
        CHECK_FALSE(Exists(path + L":QOR"));
        // A valid record put there by other means is neither read nor deleted.
        REQUIRE(WriteBytes(L"\\\\?\\" + path + L":QOR", ValidRecord()));
        Output out;
        CHECK(ReadFingerprint(path.c_str(), out.digest) == 0);
        CHECK(out.Untouched());
        CHECK(DeleteFingerprint(path.c_str()) == 0);
        CHECK(Exists(L"\\\\?\\" + path + L":QOR"));
        speedup::CStreamHelper helper;
        // The stream exists by now, so this failure comes from the length of the name and not from
        // a missing stream.
        CHECK(helper.Open(path.c_str()) == 0);
        CHECK(helper.Handle() == nullptr);
    }
}

TEST_CASE("a stream held open elsewhere can be neither read nor written") {
    StreamFixture fx;
    fx.SetStream(ValidRecord());
    // Either kind of access held by the other handle must be enough to keep both the reader and
    // the writer out.
    const DWORD accesses[] = {GENERIC_READ, GENERIC_WRITE};
    for (DWORD access : accesses) {
        CAPTURE(access);
        // This handle shares reading, writing and deleting, so it forbids nothing itself. The
        // refusals below arise because the functions under test do not share the stream.
        HANDLE other = CreateFileW(fx.Stream().c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
        REQUIRE(other != INVALID_HANDLE_VALUE);
        Output out;
        CHECK(ReadFingerprint(fx.file.c_str(), out.digest) == 0);
        CHECK(out.Untouched());
        // A digest other than the stored one, so a write that got through would change the stream
        // and fail the comparison below.
        const BYTE otherDigest[16] = {1};
        CHECK(WriteFingerprint(fx.file.c_str(), otherDigest) == 0);
        CHECK(GetLastError() == ERROR_SHARING_VIOLATION);
        // Closed before the stream is read back, so that the test's own read does not depend on
        // this handle.
        CloseHandle(other);
        CHECK(fx.StreamBytes() == ValidRecord());
    }
    Output out;
    CHECK(ReadFingerprint(fx.file.c_str(), out.digest) == 1);
}

TEST_CASE("the stream helper holds its stream exclusively until closed or destroyed") {
    StreamFixture fx;
    fx.SetStream(ValidRecord());
    {
        speedup::CStreamHelper helper(fx.file.c_str(), 0);
        REQUIRE(helper.IsOpened() == 1);
        speedup::CStreamHelper second;
        CHECK(second.Open(fx.file.c_str()) == 0);
        // A refused open must leave the helper closed and usable: the same object opens the stream
        // further down.
        CHECK(second.IsOpened() == 0);
        FingerprintRecord record;
        CHECK(helper.ReadRecord(&record) == 1);
        CHECK(helper.ReadRecord(&record) == 1);  // each read starts at the beginning
        CHECK(VerifyFingerprint(&record) == 1);
        helper.Close();
        CHECK(helper.Handle() == nullptr);
        CHECK(helper.ReadRecord(&record) == 0);
        // Succeeds only because Close released the stream while helper itself is still alive. From
        // here second is the holder, and nothing closes it explicitly.
        CHECK(second.Open(fx.file.c_str()) == 1);
    }
    speedup::CStreamHelper again;
    // The block's end destroyed second while it was open, so this open shows that the destructor
    // releases the stream too.
    CHECK(again.Open(fx.file.c_str()) == 1);
    speedup::CStreamHelper missing;
    CHECK(missing.Open(fx.dir.file(L"absent.dll").c_str()) == 0);
}

TEST_CASE("deleting removes only the stream, and fails when there is none") {
    StreamFixture fx;
    // Run before any stream exists, and repeated at the end after a successful delete, so both
    // ways of having no record are covered.
    CHECK(DeleteFingerprint(fx.file.c_str()) == 0);
    fx.SetStream(ValidRecord());
    CHECK(DeleteFingerprint(fx.file.c_str()) == 1);
    CHECK_FALSE(Exists(fx.Stream()));
    CHECK(fx.MainBytes() == "main data");
    CHECK(DeleteFingerprint(fx.file.c_str()) == 0);
}

TEST_CASE("a record goes with its file: deleted with it, kept through a rename") {
    // Wine's emulation keeps a record as a sibling file "name:QOR", which
    // outlives its file and stays behind when the file is renamed.
    const bool real = RealStreams();
    SUBCASE("a new file of a deleted file's name has no record") {
        if (!real) MESSAGE("Wine's emulation: a new file inherits the record of the deleted file of its name");
        // Built inside the subcase; doctest runs the test case again for each subcase, so neither
        // sees files left by the other.
        StreamFixture fx;
        REQUIRE(WriteFingerprint(fx.file.c_str(), kDigest) != 0);
        REQUIRE(DeleteFileW(fx.file.c_str()));
        REQUIRE(WriteBytes(fx.file, "new content"));
        Output out;
        // Deleting a file on a volume with real streams takes its streams along, so the new file
        // starts without a record. Under the emulation the sibling file is found again under the
        // reused name.
        CHECK(ReadFingerprint(fx.file.c_str(), out.digest) == (real ? 0 : 1));
    }
    SUBCASE("a renamed file keeps its record, and its old name has none") {
        if (!real) MESSAGE("Wine's emulation: a renamed file loses its record, which stays under the old name");
        StreamFixture fx;
        REQUIRE(WriteFingerprint(fx.file.c_str(), kDigest) != 0);
        const std::wstring renamed = fx.dir.file(L"renamed.dll");
        REQUIRE(MoveFileW(fx.file.c_str(), renamed.c_str()));
        Output out;
        CHECK(ReadFingerprint(renamed.c_str(), out.digest) == (real ? 1 : 0));
        CHECK((real ? out.Is(kDigest) : out.Untouched()));
        // The old name must hold a stream exactly when streams are emulated, the reverse of what
        // the renamed file shows.
        CHECK(Exists(fx.Stream()) == !real);
    }
}

TEST_CASE("null arguments fail without touching anything") {
    StreamFixture fx;
    Output out;
    CHECK(ReadFingerprint(nullptr, out.digest) == 0);
    CHECK(WriteFingerprint(nullptr, kDigest) == 0);
    CHECK(WriteFingerprint(fx.file.c_str(), nullptr) == 0);
    CHECK_FALSE(Exists(fx.Stream()));
    CHECK(DeleteFingerprint(nullptr) == 0);
    CHECK(out.Untouched());
}

TEST_CASE("a record is written only onto a file that is there") {
    TempDir dir(L"fpgone");
    const std::wstring gone = dir.file(L"gone.dll");
    // Created and then deleted, so the name and folder are known to work and the write can fail
    // only because the file is absent.
    REQUIRE(WriteBytes(gone, "content"));
    REQUIRE(DeleteFileW(gone.c_str()));
    SetLastError(0);
    CHECK(WriteFingerprint(gone.c_str(), kDigest) == 0);
    CHECK(GetLastError() == ERROR_FILE_NOT_FOUND);
    // Neither the file nor its stream, which Wine would keep as a file of its own.
    CHECK_FALSE(Exists(gone));
    CHECK_FALSE(Exists(gone + L":QOR"));
    WIN32_FIND_DATAW entry;
    // The second asterisk also matches names that go on after ".dll", such as a sibling
    // "gone.dll:QOR" that the emulation would keep.
    HANDLE find = FindFirstFileW(dir.file(L"*.dll*").c_str(), &entry);
    CHECK(find == INVALID_HANDLE_VALUE);
    if (find != INVALID_HANDLE_VALUE) FindClose(find);

    // A file held by another handle that shares nothing still takes its
    // record, where share access is kept per stream as on NTFS.
    StreamFixture fx;
    // Share mode 0 refuses any further open of the main data. Whether it also blocks the file's
    // streams is up to the volume, hence the two outcomes below.
    HANDLE held = CreateFileW(fx.file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    REQUIRE(held != INVALID_HANDLE_VALUE);
    const int written = WriteFingerprint(fx.file.c_str(), kDigest);
    // Taken before CloseHandle, which may replace the last error. The checks wait until the holder
    // is gone, because a volume that couples share access would also refuse the read of the
    // stream.
    const DWORD error = GetLastError();
    CloseHandle(held);
    if (StreamSharingCoupled()) {
        MESSAGE("this volume locks a held file's streams too (ntfs-3g under Wine): the write meets the holder");
        CHECK(written == 0);
        CHECK(error == ERROR_SHARING_VIOLATION);
        CHECK(fx.StreamBytes() == "");
    } else {
        CHECK(written != 0);
        CHECK(fx.StreamBytes() == ValidRecord());
    }
}

// The condition a verdict's write is given: the file still has the size it
// had when it was judged (looked up without an open, as a volume that couples
// file and stream share access refuses a second open of the file). When it is
// asked, another writer also tries the stream, as a second scan or a tool
// could at that moment.
// What another writer's open of the stream meets while a slot holds it.
DWORD OtherStreamWriter(const std::wstring& file) {
    HANDLE other = CreateFileW((file + L":QOR").c_str(), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (other == INVALID_HANDLE_VALUE) return GetLastError();
    DWORD written = 0;
    WriteFile(other, "the other writer's bytes", 24, &written, nullptr);
    CloseHandle(other);
    return ERROR_SUCCESS;
}

TEST_CASE("a record slot: no other writer gets into the stream while it is held; written, it holds exactly the "
          "record; abandoned, a stream it created is gone and one it found keeps its bytes") {
    const struct Case {
        const char* name;
        const char* before;  // the stream before the slot opens; null for none
        bool write;
    } cases[] = {
        {"created, written", nullptr, true},
        {"found longer, written", "an old, longer stream of more than thirty-two bytes", true},
        {"created, abandoned", nullptr, false},
        {"found, abandoned", "an invalid old record", false},
    };
    for (const Case& c : cases) {
        const std::string name = c.name;
        CAPTURE(name);
        StreamFixture fx;
        if (c.before != nullptr) fx.SetStream(c.before);
        const std::string main = fx.MainBytes();
        RecordSlot slot;
        REQUIRE(slot.Open(fx.file.c_str()) == 1);
        CHECK(OtherStreamWriter(fx.file) == ERROR_SHARING_VIOLATION);
        if (c.write) {
            CHECK(slot.Write(kDigest) == 1);
            slot.Close();
            CHECK(fx.StreamBytes() == ValidRecord());
        } else {
            slot.Abandon();
            if (c.before == nullptr) {
                CHECK_FALSE(Exists(fx.Stream()));
            } else {
                CHECK(fx.StreamBytes() == c.before);
            }
        }
        CHECK(fx.MainBytes() == main);
    }
}

TEST_CASE("a record slot opens only on a file that is there, and creates nothing for one that is gone") {
    TempDir dir(L"fpslot");
    const std::wstring gone = dir.file(L"gone.dll");
    RecordSlot slot;
    CHECK(slot.Open(gone.c_str()) == 0);
    CHECK(GetLastError() == ERROR_FILE_NOT_FOUND);
    CHECK_FALSE(Exists(gone));
    CHECK_FALSE(Exists(gone + L":QOR"));
}

TEST_CASE("each operation addresses the entry named, not a device or the name cut at its trailing dots") {
    TempDir dir(L"fpname");
    const std::wstring exact = L"\\\\?\\" + dir.path() + L"\\";
    const wchar_t* names[] = {L"nul.dll", L"com1.dll", L"c.dll", L"c.dll.", L"c.dll "};
    BYTE digests[5][16] = {};
    for (int i = 0; i < 5; ++i) {
        CAPTURE(Narrow(names[i]));
        // A different digest for each name, 0x30 to 0x34 repeated, so a record found under the
        // wrong entry can be traced to its write.
        memset(digests[i], 0x30 + i, 16);
        REQUIRE(WriteBytes(exact + names[i], "main data"));
        CHECK(WriteFingerprint((dir.path() + L"\\" + names[i]).c_str(), digests[i]) != 0);
    }
    // Reading starts only after all five writes, so that one landing on a neighbour is seen: if
    // "c.dll " were cut to "c.dll", that file would hold 0x34 bytes where 0x32 is due.
    for (int i = 0; i < 5; ++i) {
        CAPTURE(Narrow(names[i]));
        const std::wstring path = dir.path() + L"\\" + names[i];
        std::string stream;
        CHECK(ReadBytes(exact + names[i] + L":QOR", &stream));
        CHECK(stream == RecordBytes(digests[i], 1, kFingerprintSeal));
        Output out;
        CHECK(ReadFingerprint(path.c_str(), out.digest) == 1);
        CHECK(out.Is(digests[i]));
    }
    // Deleting one record leaves its neighbour's.
    CHECK(DeleteFingerprint((dir.path() + L"\\c.dll.").c_str()) == 1);
    CHECK_FALSE(Exists(exact + L"c.dll.:QOR"));
    Output out;
    CHECK(ReadFingerprint(dir.file(L"c.dll").c_str(), out.digest) == 1);
    CHECK(out.Is(digests[2]));
}
