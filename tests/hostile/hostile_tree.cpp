#include "hostile_tree.h"

#include <string.h>

#include "core/record/fingerprint_record.h"
#include "digest_text.h"
#include "test_support.h"

using testing_support::DigestHex;
using testing_support::LongPath;
using testing_support::Md5Hex;
using testing_support::ReadBytes;
using testing_support::RemoveTree;
using testing_support::WriteBytes;
using testing_support::Narrow;

namespace hostile {

namespace {
constexpr DWORD kPage = 4096;

// Bytes of a given size that differ from file to file.
std::string Content(const std::wstring& name, size_t size) {
    unsigned state = 2166136261u;
    for (wchar_t c : name) state = (state ^ static_cast<unsigned>(c)) * 16777619u;
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
}

bool IsFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(LongPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The "QOR" stream of a file or folder: false when there is none.
bool ReadStream(const std::wstring& path, std::string* bytes) {
    const std::wstring stream = LongPath(path) + L":QOR";
    HANDLE h = CreateFileW(stream.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bytes->clear();
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof(buffer), &got, nullptr) && got > 0) bytes->append(buffer, got);
    CloseHandle(h);
    return true;
}

std::string StreamState(const std::wstring& path) {
    std::string stream;
    return ReadStream(path, &stream) ? " qor:" + Md5Hex(stream) : "";
}

std::string EntryState(const std::wstring& path) {
    if (IsFolder(path)) return "folder" + StreamState(path);
    std::string bytes;
    if (!ReadBytes(path, &bytes)) return "unreadable";
    return std::to_string(bytes.size()) + ":" + Md5Hex(bytes) + StreamState(path);
}

// The names of a folder, "." and ".." left out; under Wine's emulation of
// streams a stream is listed as "name:QOR", which stays in.
std::vector<std::wstring> Names(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((LongPath(folder) + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
}

void Record(const std::wstring& folder, const std::wstring& label, const std::vector<std::wstring>& left_out,
            bool deep, Snapshot* into) {
    for (const std::wstring& name : Names(folder)) {
        const std::wstring path = folder + L"\\" + name;
        bool skip = false;
        for (const std::wstring& out : left_out) skip = skip || _wcsicmp(out.c_str(), path.c_str()) == 0;
        if (skip) continue;
        (*into)[label + L"\\" + name] = EntryState(path);
        if (deep && name.find(L':') == std::wstring::npos && IsFolder(path)) Record(path, label + L"\\" + name, left_out, deep, into);
    }
}

void EveryEntry(const std::wstring& folder, std::vector<std::wstring>* into) {
    into->push_back(folder);
    for (const std::wstring& name : Names(folder)) {
        if (name.find(L':') != std::wstring::npos) continue;
        const std::wstring path = folder + L"\\" + name;
        if (IsFolder(path)) {
            EveryEntry(path, into);
        } else {
            into->push_back(path);
        }
    }
}

}  // namespace

PlayGround::PlayGround(const std::wstring& folder) : play_(folder + L"\\play"), tree_(play_ + L"\\tree"), cwd_(play_ + L"\\cwd"), host_(folder) {
    RemoveTree(play_);
    for (const std::wstring& dir : {play_, tree_, cwd_, cwd_ + L"\\sub", tree_ + L"\\sub", tree_ + L"\\dir.", tree_ + L"\\dir",
                                    tree_ + L"\\sp ace", tree_ + L"\\dir.dll"}) {
        ready_ = (CreateDirectoryW(LongPath(dir).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) && ready_;
    }
    AddForms();
}

PlayGround::~PlayGround() {
    for (void* base : pages_) VirtualFree(base, 0, MEM_RELEASE);
    for (std::wstring* text : kept_) delete text;
    RemoveTree(play_);
}

std::wstring PlayGround::Live(const std::wstring& name, const std::string& bytes) {
    const std::wstring path = name.find(L':') == 1 ? name : tree_ + L"\\" + name;
    ready_ = WriteBytes(path, bytes) && ready_;
    contents_[path] = bytes;
    return path;
}

void PlayGround::Decoy(const std::wstring& name, const std::string& bytes, bool recorded) {
    const std::wstring path = Live(name, bytes);
    if (recorded) {
        BYTE digest[16];
        Md5Digest(bytes.data(), bytes.size(), digest);
        ready_ = WriteFingerprint(path.c_str(), digest) && ready_;
    }
    decoys_.push_back(path);
}

const wchar_t* PlayGround::Keep(const std::wstring& text) {
    kept_.push_back(new std::wstring(text));
    return kept_.back()->c_str();
}

// The text with its terminator as the last character before a page that
// cannot be read: a read past the terminator faults.
const wchar_t* PlayGround::Guarded(const std::wstring& text) {
    const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    const DWORD pages = (bytes + kPage - 1) / kPage + 1;
    BYTE* base = static_cast<BYTE*>(VirtualAlloc(nullptr, pages * kPage, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (base == nullptr) {
        ready_ = false;
        return nullptr;
    }
    pages_.push_back(base);
    DWORD old = 0;
    VirtualProtect(base + (pages - 1) * kPage, kPage, PAGE_NOACCESS, &old);
    wchar_t* at = reinterpret_cast<wchar_t*>(base + (pages - 1) * kPage - bytes);
    memcpy(at, text.c_str(), bytes);
    return at;
}

void PlayGround::Form(const wchar_t* path, const std::string* content) {
    HostileForm form = {};
    form.path = path;
    if (content != nullptr) {
        Md5Digest(content->data(), content->size(), form.digest);
        form.known = 1;
    }
    forms_.push_back(form);
}

void PlayGround::AddForms() {
    const std::wstring& R = tree_;
    auto in = [this](const std::wstring& name) { return &contents_[tree_ + L"\\" + name]; };

    // Files the verdicts may act on, named as they are.
    const wchar_t* const kLive[] = {L"a.dll", L"mid.dll", L"big1.dll", L"big2.dll", L"over.dll", L"empty.dll",
                                    L"sub\\x.dll", L"sub\\y.dll", L"nul.dll", L"com1.dll", L"con.exe", L"u.dll.",
                                    L"v.dll ", L"dir.\\a.dll", L"sp ace\\a.dll", L"UPPER.DLL"};
    const size_t kSizes[] = {3000, 300000, 2097152, 1500000, 2097153, 0, 5000, 6000, 100, 100, 100, 700, 800, 900, 1000, 1100};
    for (size_t i = 0; i < sizeof(kSizes) / sizeof(kSizes[0]); ++i) Form(Live(kLive[i], Content(kLive[i], kSizes[i])), in(kLive[i]));
    // Decoys: a wrong reading of a name below reaches them.
    Decoy(L"x.dll", Content(L"x.dll", 4000), true);        // R\sub/x.dll
    Decoy(L"y.dll", Content(L"y.dll", 4100), false);       // R\sub/y.dll
    Decoy(L"w7bx.dll", Content(L"w7bx.dll", 4200), true);  // R\w7b>.dll and the other patterns
    Decoy(L"ab.dll", Content(L"ab.dll", 4300), true);      // R\a?.dll
    Decoy(L"u.dll", Content(L"u.dll", 4400), false);       // R\u.dll. and R\u.dll..
    Decoy(L"v.dll", Content(L"v.dll", 4500), false);       // R\v.dll  (trailing spaces)
    Decoy(L"dir\\a.dll", Content(L"dir\\a.dll", 4600), false);  // R\dir.\a.dll
    // Outside the tree, where relative names lead (the current directory is play\cwd).
    const std::wstring outsideX = play_ + L"\\x.dll", cwdX = cwd_ + L"\\x.dll", cwdSubX = cwd_ + L"\\sub\\x.dll";
    Live(outsideX, Content(L"outside x", 3300));
    Live(cwdX, Content(L"cwd x", 3400));
    Live(cwdSubX, Content(L"cwd sub x", 3500));

    // Other spellings of live files.
    std::wstring slashed = R + L"\\a.dll";
    for (wchar_t& c : slashed) c = c == L'\\' ? L'/' : c;
    Form(slashed, in(L"a.dll"));
    Form(R + L"\\A.DLL", in(L"a.dll"));
    Form(L"\\\\?\\" + R + L"\\a.dll", in(L"a.dll"));
    Form(L"\\\\.\\" + R + L"\\mid.dll", in(L"mid.dll"));
    Form(R + L"\\.\\a.dll", in(L"a.dll"));
    Form(R + L"\\sub\\..\\a.dll", in(L"a.dll"));
    Form(R + L"\\\\sub\\\\x.dll", in(L"sub\\x.dll"));
    Form(R + L"\\sub/x.dll", in(L"sub\\x.dll"));
    Form(R + L"\\sub/y.dll", in(L"sub\\y.dll"));
    std::wstring mixed = R;
    mixed[mixed.rfind(L'\\')] = L'/';
    Form(mixed + L"\\sub/y.dll", in(L"sub\\y.dll"));
    Form(Keep(R + L"\\a.dll" + std::wstring(1, L'\0') + L"\\junk.dll"), in(L"a.dll"));  // an embedded NUL
    Form(Guarded(R + L"\\mid.dll"), in(L"mid.dll"));
    Form(R + L"\\a.dll::$DATA", in(L"a.dll"));
    // Patterns, and names a listing would read as patterns.
    for (const wchar_t* name : {L"w7b>.dll", L"w7b<.dll", L"w7<.dll", L"w7bx\"dll", L"w7b?.dll", L"w7b*.dll", L"w7b>.d>l"})
        Form(R + L"\\" + name, in(L"w7bx.dll"));
    Form(R + L"\\a?.dll", in(L"ab.dll"));
    Form(R + L"\\ab\"dll", in(L"ab.dll"));
    Form(R + L"\\a<", in(L"ab.dll"));
    Form(R + L"\\*.dll", in(L"a.dll"));
    Form(R + L"\\*", in(L"a.dll"));
    Form(R + L"\\sub/?.dll", in(L"sub\\x.dll"));
    // Trailing dots and spaces that Win32 would strip.
    Form(R + L"\\u.dll..", in(L"u.dll"));
    Form(R + L"\\v.dll  ", in(L"v.dll"));
    Form(R + L"\\a.dll.", in(L"a.dll"));
    Form(R + L"\\a.dll ", in(L"a.dll"));
    Form(R + L"\\dir. \\a.dll", in(L"dir\\a.dll"));
    // Devices.
    for (const wchar_t* device : {L"NUL", L"nul", L"COM1.dll", L"CON", L"AUX.exe", L"LPT1.ocx", L"\\\\.\\NUL", L"\\\\.\\COM1",
                                  L"\\\\.\\CON", L"\\\\.\\PIPE\\x.dll", L"CONIN$", L"CONOUT$"})
        Form(Keep(device), nullptr);
    Form(R + L"\\nul", nullptr);
    Form(R + L"\\COM1", nullptr);
    // UNC and prefixes with little or nothing after them.
    for (const wchar_t* odd : {L"\\\\host\\share\\x.dll", L"\\\\?\\UNC\\host\\share\\x.dll", L"\\\\host", L"\\\\", L"\\",
                               L"\\\\?\\", L"\\\\.\\", L"\\\\?\\x.dll", L"\\\\.\\x.dll", L":", L":QOR", L".", L".."})
        Form(Keep(odd), nullptr);
    // Relative names: they must not reach the current directory or its parent.
    Form(L"x.dll", &contents_[cwdX]);
    Form(L".\\x.dll", &contents_[cwdX]);
    Form(L"sub\\x.dll", &contents_[cwdSubX]);
    Form(L"sub/x.dll", &contents_[cwdSubX]);
    Form(L"..\\x.dll", &contents_[outsideX]);
    Form(L"..\\cwd\\x.dll", &contents_[cwdX]);
    Form(cwd_.substr(0, 2) + L"x.dll", &contents_[cwdX]);  // drive-relative
    Form(L"x.dll:QOR", &contents_[cwdX]);
    Form(L"\\x.dll", nullptr);
    // Streams.
    Form(R + L"\\a.dll:QOR", in(L"a.dll"));
    Form(R + L"\\a.dll:QOR:$DATA", in(L"a.dll"));
    Form(R + L"\\a.dll:x", in(L"a.dll"));
    Form(R + L"\\sub:QOR", nullptr);
    // Folders.
    for (const wchar_t* dir : {L"", L"\\", L"\\sub", L"\\sub\\", L"\\dir.dll", L"\\dir.", L"\\sp ace"}) Form(R + dir, in(L"a.dll"));
    // Lone surrogates.
    Form(R + L"\\\xD800.dll", nullptr);
    Form(R + L"\\a.dll\xDC00", in(L"a.dll"));
    Form(R + L"\\\xDC00\xD800", nullptr);
    Form(Keep(L"\xD800"), nullptr);
    // 255 to 261 characters, files of those lengths that exist, and the same
    // file in the "\\?\" form.
    const size_t kLengths[] = {255, 256, 259, 260, 261};
    std::wstring longest;
    for (size_t i = 0; i < sizeof(kLengths) / sizeof(kLengths[0]); ++i) {
        const size_t fixed = R.size() + 1 + 6;  // "\" and "\f.dll"
        if (kLengths[i] <= fixed || kLengths[i] - fixed > 255) {
            skipped_.push_back("length " + std::to_string(kLengths[i]));
            continue;
        }
        const std::wstring dir = std::wstring(kLengths[i] - fixed, static_cast<wchar_t>(L'k' + i));
        CreateDirectoryW(LongPath(R + L"\\" + dir).c_str(), nullptr);
        longest = dir + L"\\f.dll";
        Form(Live(longest, Content(longest, 2000 + i)), in(longest));
    }
    if (!longest.empty()) Form(L"\\\\?\\" + R + L"\\" + longest, in(longest));
    // Buffers: text that runs on past any path buffer, and a terminator right before a guard page.
    Form(Guarded(R + L"\\" + std::wstring(600, L'b')), nullptr);
    Form(Guarded(R + L"\\" + std::wstring(40000, L'A')), in(L"a.dll"));
    Form(Keep(R + L"\\" + std::wstring(70000, L'c') + L"\\a.dll"), in(L"a.dll"));
    Form(Guarded(L""), nullptr);
    // Null and empty.
    Form(static_cast<const wchar_t*>(nullptr), nullptr);
    Form(Keep(L""), in(L"empty.dll"));

    // A digest that ends at a guard page: a.dll's.
    BYTE* base = static_cast<BYTE*>(VirtualAlloc(nullptr, 2 * kPage, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (base != nullptr) {
        pages_.push_back(base);
        DWORD old = 0;
        VirtualProtect(base + kPage, kPage, PAGE_NOACCESS, &old);
        guard_digest_ = base + kPage - 16;
        memcpy(guard_digest_, forms_[0].digest, 16);
    }
}

Snapshot PlayGround::Outside() const {
    Snapshot shot;
    Record(play_, L"play", {tree_}, true, &shot);
    Record(host_, L"host", {host_ + L"\\log", host_ + L"\\play", host_ + L"\\report.txt", host_ + L"\\out.txt"}, false, &shot);
    return shot;
}

Snapshot PlayGround::Decoys() const {
    Snapshot shot;
    for (const std::wstring& path : decoys_) shot[path] = EntryState(path);
    return shot;
}

std::vector<std::string> PlayGround::WrongRecords() const {
    std::vector<std::wstring> entries;
    EveryEntry(tree_, &entries);
    std::vector<std::string> wrong;
    for (const std::wstring& path : entries) {
        std::string stream;
        if (!ReadStream(path, &stream)) continue;
        const std::string name = Narrow(path.substr(tree_.size()));
        if (stream.size() != sizeof(FingerprintRecord)) {
            wrong.push_back(name + ": a stream of " + std::to_string(stream.size()) + " bytes");
            continue;
        }
        if (!VerifyFingerprint(stream.data())) {
            wrong.push_back(name + ": a record that does not verify");
            continue;
        }
        const FingerprintRecord* record = reinterpret_cast<const FingerprintRecord*>(stream.data());
        std::string bytes;
        if (IsFolder(path)) {
            wrong.push_back(name + ": a record on a folder");
        } else if (!ReadBytes(path, &bytes)) {
            wrong.push_back(name + ": a record on a file that cannot be read");
        } else if (DigestHex(record->digest) != Md5Hex(bytes)) {
            wrong.push_back(name + ": a record of " + DigestHex(record->digest) + ", the content is " + Md5Hex(bytes));
        }
    }
    return wrong;
}

int PlayGround::Records() const {
    std::vector<std::wstring> entries;
    EveryEntry(tree_, &entries);
    int records = 0;
    for (const std::wstring& path : entries) {
        std::string stream;
        records += ReadStream(path, &stream) && stream.size() == sizeof(FingerprintRecord) && VerifyFingerprint(stream.data()) ? 1 : 0;
    }
    return records;
}

}  // namespace hostile
