// Probes of what the kernel does with a file's streams, where the module's
// records rest on an answer that only the platform gives. Each prints what it
// found in "probe: " lines (the kit's runner shows them under the test's
// line); it fails only when the platform's answer is none of those known.
// On the NTFS bed (ntfs-3g, case-sensitive) a record written through the
// upper-case spelling makes a second file of that name beside the listed one.
#include <doctest/doctest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "common/exact_path.h"
#include "common/unique_handles.h"
#include "test_support.h"

using namespace testing_support;

namespace {
const char kRecord[] = "record written through another spelling";

void Probe(const std::string& text) {
    printf("probe: %s\n", text.c_str());
    fflush(stdout);
}

std::string ErrorText(DWORD error) {
    std::string text = "error " + std::to_string(error);
    if (error == ERROR_SHARING_VIOLATION) text += ", a sharing violation";
    return text;
}

std::string YesNo(bool yes) { return yes ? "yes" : "no"; }

// The names the folder lists, "a, b".
std::string Listing(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    UniqueFind find(FindFirstFileW((folder + L"\\*").c_str(), &found));
    std::string names;
    if (!find) return names;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        names += (names.empty() ? "" : ", ") + Narrow(name);
    } while (FindNextFileW(find.get(), &found));
    return names;
}

// The record written as the module writes one: its exact path, no sharing.
bool WriteRecord(const std::wstring& path) {
    UniqueFile record(CreateExactFile(path.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL));
    DWORD written = 0;
    return record && WriteFile(record.get(), kRecord, sizeof(kRecord) - 1, &written, nullptr) &&
           written == sizeof(kRecord) - 1;
}

bool HoldsRecord(const std::wstring& path) {
    std::string bytes;
    return ReadBytes(path, &bytes) && bytes == kRecord;
}

std::wstring Upper(std::wstring name) {
    for (wchar_t& c : name) c = static_cast<wchar_t>(towupper(c));
    return name;
}

// The short (8.3) name of a file, empty where the volume keeps none.
std::wstring ShortName(const std::wstring& path) {
    wchar_t shortPath[MAX_PATH];
    const DWORD n = GetShortPathNameW(path.c_str(), shortPath, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return std::wstring();
    const std::wstring full(shortPath, n);
    const std::wstring name = full.substr(full.find_last_of(L'\\') + 1);
    return name == path.substr(path.find_last_of(L'\\') + 1) ? std::wstring() : name;
}
}  // namespace

TEST_CASE("probe: a stream opened with DELETE access while its file is held without delete sharing") {
    TempDir dir(L"probe-delete");
    const std::wstring file = dir.file(L"held.dll");
    REQUIRE(WriteBytes(file, "content"));
    REQUIRE(WriteBytes(file + L":QOR", "record"));
    UniqueFile held(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                0, nullptr));
    REQUIRE(held);

    UniqueFile stream(CreateExactFile((file + L":QOR").c_str(), DELETE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, 0));
    const DWORD openError = stream ? 0 : GetLastError();
    stream.reset();
    if (openError != 0) {
        Probe("DELETE on the stream of a file held without delete sharing: refused (" + ErrorText(openError) + ")");
        CHECK(openError == ERROR_SHARING_VIOLATION);
    } else {
        const bool deleted = DeleteFileW(LongPath(file + L":QOR").c_str()) != 0;
        const DWORD deleteError = deleted ? 0 : GetLastError();
        Probe("DELETE on the stream of a file held without delete sharing: opened; the stream deleted while held: " +
              (deleted ? std::string("yes") : "no (" + ErrorText(deleteError) + ")"));
        CHECK((deleted || deleteError == ERROR_SHARING_VIOLATION));
    }
    Probe("this volume, as the tests probe it: streams are " + std::string(RealStreams() ? "streams" : "files of their own") +
          ", a held file " + (StreamSharingCoupled() ? "locks" : "does not lock") + " its streams");
    held.reset();
    std::string content;
    CHECK(ReadBytes(file, &content));
    CHECK(content == "content");
}

TEST_CASE("probe: a record written through another spelling of the file's name, without the listed name") {
    const std::wstring listed = L"Probe Record.dll";
    struct Spelling {
        const char* what;
        std::wstring (*name)(const std::wstring& file);
    } spellings[] = {
        {"its upper-case spelling", [](const std::wstring& file) { return Upper(file.substr(file.find_last_of(L'\\') + 1)); }},
        {"its short name", [](const std::wstring& file) { return ShortName(file); }},
    };
    for (const Spelling& s : spellings) {
        CAPTURE(s.what);
        TempDir dir(L"probe-spelling");
        const std::wstring file = dir.file(listed);
        REQUIRE(WriteBytes(file, "content"));
        const std::wstring spelled = s.name(file);
        if (spelled.empty()) {
            Probe(std::string("a record written through ") + s.what + ": this volume keeps no short names");
            continue;
        }
        REQUIRE(WriteRecord(dir.file(spelled + L":QOR")));
        const bool readByListed = HoldsRecord(file + L":QOR");
        const std::string listing = Listing(dir.path());
        const std::wstring renamed = dir.file(L"renamed.dll");
        REQUIRE(MoveFileW(file.c_str(), renamed.c_str()));
        const bool wentWithFile = HoldsRecord(renamed + L":QOR");
        Probe(std::string("a record written through ") + s.what + " (" + Narrow(spelled) +
              "): read through the listed name: " + YesNo(readByListed) +
              "; with the file after a rename: " + YesNo(wentWithFile) + "; the folder lists: " + listing);
        // A record that went with its file is the file's own stream, which the
        // listed name reaches too.
        if (wentWithFile) CHECK(readByListed);
    }
}
