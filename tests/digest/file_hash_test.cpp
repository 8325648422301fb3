#include <doctest/doctest.h>

#include <string.h>

#include <string>

#include "call_faults.h"
#include "common/unique_handles.h"
#include "core/digest/block_pacing.h"
#include "core/digest/file_hash.h"
#include "core/digest/md5.h"
#include "core/record/fingerprint_record.h"
#include "test_support.h"

using namespace testing_support;

namespace {

// Fill value for the digest buffer, so a failing call that writes even part of a digest shows up
// in Untouched().
const BYTE kUntouched = 0xAA;

std::string Content(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    // The seed advances before each byte and bits 16 to 23 of it are kept: seed 1 becomes
    // 1103527590, which gives 0xC6 first. Unsigned arithmetic wraps, so the same size and seed
    // reproduce the same bytes.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
    return bytes;
}

std::string Md5Of(const std::string& bytes) {
    BYTE digest[16];
    Md5Digest(bytes.data(), bytes.size(), digest);
    return std::string(reinterpret_cast<char*>(digest), 16);
}

// A file in a folder of its own, a pause of 0 and an exit event.
struct DigestFixture {
    TempDir dir{L"digest"};
    std::wstring file = dir.file(L"sample.exe");
    HANDLE exitEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    BYTE digest[16];
    int error = -1;
    volatile DWORD pauseMs = 0;
    DigestFixture() { memset(digest, kUntouched, sizeof digest); }
    ~DigestFixture() { CloseHandle(exitEvent); }
    int Hash() { return GetFileHash(exitEvent, digest, file.c_str(), &error, &pauseMs); }
    std::string Digest() const { return std::string(reinterpret_cast<const char*>(digest), 16); }
    bool Untouched() const { return Digest() == std::string(16, static_cast<char>(kUntouched)); }
};

// Unpaced, never stopping.
struct NoPause : BlockPacing {
    bool NextBlock() override { return true; }
};

// Another writer of the file while it is read: after each block it appends a
// block (up to a bound) or cuts the file to one byte.
struct OtherWriter : BlockPacing {
    enum Kind { kAppends, kTruncates } kind;
    HANDLE writer;
    int blocks = 0;
    OtherWriter(Kind k, HANDLE w) : kind(k), writer(w) {}
    bool NextBlock() override {
        ++blocks;
        if (kind == kTruncates) {
            SetFilePointer(writer, 1, nullptr, FILE_BEGIN);
            SetEndOfFile(writer);
        } else if (blocks <= 1000) {
            const std::string more(4096, 'g');
            DWORD written = 0;
            SetFilePointer(writer, 0, nullptr, FILE_END);
            WriteFile(writer, more.data(), static_cast<DWORD>(more.size()), &written, nullptr);
        }
        return true;
    }
};

}  // namespace

TEST_CASE("a file whose size changes while it is read is read to its checked size only and gets no digest") {
    const struct Case {
        const char* name;
        OtherWriter::Kind kind;
        int blocks;  // read before the read ends
    } cases[] = {
        {"grows", OtherWriter::kAppends, 3},
        {"shrinks", OtherWriter::kTruncates, 1},
    };
    for (const Case& c : cases) {
        const std::string name = c.name;
        CAPTURE(name);
        DigestFixture fx;
        REQUIRE(WriteBytes(fx.file, Content(3 * 4096, 7)));
        const DWORD shared = FILE_SHARE_READ | FILE_SHARE_WRITE;
        UniqueFile reader(CreateFileW(fx.file.c_str(), GENERIC_READ, shared, nullptr, OPEN_EXISTING, 0, nullptr));
        UniqueFile writer(CreateFileW(fx.file.c_str(), GENERIC_WRITE, shared, nullptr, OPEN_EXISTING, 0, nullptr));
        REQUIRE(reader.valid());
        REQUIRE(writer.valid());
        OtherWriter other(c.kind, writer.get());
        CHECK(DigestOpenFile(reader.get(), other, fx.digest, &fx.error) == 0);
        CHECK(fx.error == kHashTooLarge);
        CHECK(other.blocks == c.blocks);
        CHECK(fx.Untouched());
    }
}

TEST_CASE("the digest is the MD5 of the whole content up to 2097152 bytes") {
    // 55 bytes is the longest message whose MD5 padding still fits in one 64-byte block, and 56
    // needs a second. 4095, 4096 and 4097 straddle the read block size, and 2097152 is the largest
    // size accepted.
    const size_t sizes[] = {0, 1, 55, 56, 64, 4095, 4096, 4097, 8192, 2097152};
    for (size_t size : sizes) {
        CAPTURE(size);
        DigestFixture fx;
        const std::string content = Content(size, static_cast<unsigned>(size));
        REQUIRE(WriteBytes(fx.file, content));
        CHECK(fx.Hash() == 1);
        CHECK(fx.error == kHashOk);
        CHECK(fx.Digest() == Md5Of(content));
    }
}

TEST_CASE("an empty file digests without a pause: a set exit event is never waited on") {
    DigestFixture fx;
    REQUIRE(WriteBytes(fx.file, ""));
    SetEvent(fx.exitEvent);
    CHECK(fx.Hash() == 1);
    CHECK(fx.error == kHashOk);
    // The well-known MD5 of no input, written out so that this check does not rest on Md5Digest as
    // Md5Of does.
    const BYTE empty[16] = {0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04,
                            0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e};
    CHECK(memcmp(fx.digest, empty, 16) == 0);
}

TEST_CASE("failures give their code and leave the digest buffer untouched") {
    SUBCASE("one byte over the limit") {
        DigestFixture fx;
        REQUIRE(WriteBytes(fx.file, Content(2097153, 1)));
        CHECK(fx.Hash() == 0);
        CHECK(fx.error == kHashTooLarge);
        CHECK(fx.Untouched());
    }
    SUBCASE("missing file") {
        DigestFixture fx;
        CHECK(fx.Hash() == 0);
        CHECK(fx.error == kHashOpenFailed);
        CHECK(fx.Untouched());
    }
    SUBCASE("file held open for writing elsewhere") {
        DigestFixture fx;
        REQUIRE(WriteBytes(fx.file, "abc"));
        HANDLE writer = CreateFileW(fx.file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        REQUIRE(writer != INVALID_HANDLE_VALUE);
        CHECK(fx.Hash() == 0);
        CHECK(fx.error == kHashOpenFailed);
        CHECK(fx.Untouched());
        CloseHandle(writer);
    }
    SUBCASE("exit event set before the first pause of a three-block file") {
        DigestFixture fx;
        REQUIRE(WriteBytes(fx.file, Content(3 * 4096, 3)));
        SetEvent(fx.exitEvent);
        CHECK(fx.Hash() == 0);
        CHECK(fx.error == kHashStopped);
        CHECK(fx.Untouched());
    }
    SUBCASE("null path, null exit event or null pause") {
        DigestFixture fx;
        REQUIRE(WriteBytes(fx.file, "abc"));
        CHECK(GetFileHash(fx.exitEvent, fx.digest, nullptr, &fx.error, &fx.pauseMs) == 0);
        CHECK(fx.error == kHashBadArgument);
        fx.error = -1;
        CHECK(GetFileHash(nullptr, fx.digest, fx.file.c_str(), &fx.error, &fx.pauseMs) == 0);
        CHECK(fx.error == kHashBadArgument);
        fx.error = -1;
        CHECK(GetFileHash(fx.exitEvent, fx.digest, fx.file.c_str(), &fx.error, nullptr) == 0);
        CHECK(fx.error == kHashBadArgument);
        CHECK(fx.Untouched());
    }
}

TEST_CASE("a valid record gives its stored digest without reading the content") {
    DigestFixture fx;
    const std::string content = Content(5000, 9);
    REQUIRE(WriteBytes(fx.file, content));
    const std::string stored = Md5Of("an older content");
    REQUIRE(WriteFingerprint(fx.file.c_str(), reinterpret_cast<const BYTE*>(stored.data())) != 0);

    SUBCASE("stale content still gives the stored digest") {
        CHECK(fx.Hash() == 1);
        CHECK(fx.error == kHashOk);
        CHECK(fx.Digest() == stored);
    }
    SUBCASE("the main data held exclusively elsewhere is not needed") {
        HANDLE exclusive = CreateFileW(fx.file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        REQUIRE(exclusive != INVALID_HANDLE_VALUE);
        if (StreamSharingCoupled()) {
            MESSAGE("this volume locks a held file's streams too (ntfs-3g under Wine): neither record nor content opens");
            CHECK(fx.Hash() == 0);
            CHECK(fx.error == kHashOpenFailed);
            CHECK(fx.Untouched());
        } else {
            CHECK(fx.Hash() == 1);
            CHECK(fx.Digest() == stored);
        }
        CloseHandle(exclusive);
    }
    SUBCASE("a set exit event does not matter: no block is read") {
        SetEvent(fx.exitEvent);
        CHECK(fx.Hash() == 1);
        CHECK(fx.Digest() == stored);
    }
    SUBCASE("a null exit event gives code 1 before the record is looked at") {
        CHECK(GetFileHash(nullptr, fx.digest, fx.file.c_str(), &fx.error, &fx.pauseMs) == 0);
        CHECK(fx.error == kHashBadArgument);
        CHECK(fx.Untouched());
    }
    SUBCASE("a record that fails verification counts as none") {
        std::string record;
        REQUIRE(ReadBytes(fx.file + L":QOR", &record));
        record[8] = 2;  // version 2
        REQUIRE(WriteBytes(fx.file + L":QOR", record));
        CHECK(fx.Hash() == 1);
        CHECK(fx.Digest() == Md5Of(content));
    }
    SUBCASE("a record held open elsewhere counts as none") {
        HANDLE holder = CreateFileW((fx.file + L":QOR").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        REQUIRE(holder != INVALID_HANDLE_VALUE);
        CHECK(fx.Hash() == 1);
        CHECK(fx.Digest() == Md5Of(content));
        CloseHandle(holder);
    }
}

TEST_CASE("a read that fails gives no digest") {
    // A handle without read access has a size and a position, but every read fails.
    DigestFixture fx;
    REQUIRE(WriteBytes(fx.file, std::string(10000, 'r')));
    UniqueFile attributesOnly(CreateFileW(fx.file.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
    REQUIRE(attributesOnly.valid());
    NoPause pacing;
    CHECK(DigestOpenFile(attributesOnly.get(), pacing, fx.digest, &fx.error) == 0);
    CHECK(fx.error == kHashReadFailed);
    CHECK(fx.Untouched());
}

TEST_CASE("a seek or a read that fails gives its code, no digest, and leaves the file closed") {
    struct Case {
        FaultedCall call;
        LONG fails;  // which call of it, counted from GetFileHash on
        int error;
    } cases[] = {
        {FaultedCall::kSetFilePointer, 1, kHashSeekFailed},
        {FaultedCall::kReadFile, 1, kHashReadFailed},  // the first block
        {FaultedCall::kReadFile, 2, kHashReadFailed},  // a later block: what was read is no digest
        {FaultedCall::kReadFile, 3, kHashReadFailed},  // the last: the read stops at the size checked
    };
    REQUIRE(InstallCallFaults(nullptr));
    for (const Case& c : cases) {
        CAPTURE(std::string(FaultedCallName(c.call)));
        CAPTURE(c.fails);
        DigestFixture fx;
        REQUIRE(WriteBytes(fx.file, Content(3 * 4096, 7)));  // three full blocks
        {
            ScopedCallFault fault(c.call, c.fails, GetCurrentThreadId());
            CHECK(fx.Hash() == 0);
            CHECK(CallFaultFired(c.call));
        }
        CHECK(fx.error == c.error);
        CHECK(fx.Untouched());
        // Nothing holds the file any more: it opens without sharing.
        HANDLE alone = CreateFileW(fx.file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        CHECK(alone != INVALID_HANDLE_VALUE);
        if (alone != INVALID_HANDLE_VALUE) CloseHandle(alone);
    }
}
