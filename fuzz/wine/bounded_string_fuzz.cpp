// Fuzz target: CopyBounded, AppendBounded and FormatBounded on the 32-bit
// build over msvcrt, each destination ending at a no-access page with a
// canary before it, each source ending at one too.
//
// Input layout:
//   byte 0      the call: 0 copy, 1 append, 2 format (mod 3); bit 7: a null
//               source (copy, append)
//   bytes 1-2   the capacity, little-endian: 0xFFFF 2147483648, 0xFFFE the
//               largest size_t (both refused), 0xFFFD 2147483647 (the
//               largest taken; the buffer as long as the text needs), 0xFFFC
//               a null destination; else the value mod 700
//   append:     byte 3 the characters already held (bit 7: the whole buffer
//               filled, no terminator), then those characters (UTF-16LE)
//   then        copy, append: the source (UTF-16LE, up to its first null);
//               format: a format program (format_program.h)
#include <string.h>

#include <string>

#include "common/bounded_string.h"
#include "common/hresults.h"
#include "format_program.h"
#include "fuzz_target.h"
#include "guarded_memory.h"

std::vector<std::string> FuzzTokens() {
    std::vector<std::string> t = FormatTokens();
    for (const char* capacity : {"\xff\xff", "\xfe\xff", "\xfd\xff", "\xfc\xff", "\x00\x00", "\x01\x00", "\x02\x00"}) {
        t.push_back(std::string(capacity, 2));
    }
    t.push_back(WideBytes(L"abcdefghijklmnopqrstuvwxyz"));
    return t;
}

namespace {

constexpr size_t kMaxCapacity = 2147483647;
constexpr size_t kNullDestination = 0xFFFC;

GuardedSlot g_dest;
GuardedSlot g_source;

struct Call {
    size_t capacity;
    bool nullDest;
    bool sized;  // 2147483647: the buffer holds what the text needs
};

Call CapacityOf(uint16_t code) {
    switch (code) {
        case 0xFFFF: return {static_cast<size_t>(kMaxCapacity) + 1, false, false};
        case 0xFFFE: return {static_cast<size_t>(-1), false, false};
        case 0xFFFD: return {kMaxCapacity, false, true};
        case kNullDestination: return {10, true, false};
        default: return {code % 700u, false, false};
    }
}

// The destination: `chars` characters ending at the no-access page, filled with 'Z'.
wchar_t* Destination(size_t chars) {
    wchar_t* d = static_cast<wchar_t*>(g_dest.Place(chars * sizeof(wchar_t), 0));
    for (size_t i = 0; i < chars; ++i) d[i] = L'Z';
    return d;
}

const wchar_t* Source(const std::wstring& text) {
    return static_cast<const wchar_t*>(g_source.Copy(text.c_str(), (text.size() + 1) * sizeof(wchar_t)));
}

// The room a refused or sized call gets: a refused one may write nothing at all.
size_t RoomFor(const Call& call, size_t needed) {
    if (call.sized) return needed;
    if (call.capacity == 0 || call.capacity > kMaxCapacity) return 0;
    return call.capacity;
}

// What a taken call must leave: the text cut to the capacity, terminated.
void CheckResult(const wchar_t* dest, size_t capacity, const std::wstring& expected, HRESULT result) {
    const size_t keep = expected.size() < capacity ? expected.size() : capacity - 1;
    Require(result == (expected.size() <= capacity - 1 ? hr::kOk : hr::kInsufficientBuffer),
            "S_OK exactly when the whole text fits, else the insufficient-buffer code");
    Require(memcmp(dest, expected.data(), keep * sizeof(wchar_t)) == 0, "the text, cut to the capacity");
    Require(dest[keep] == L'\0', "always terminated");
    Require(g_dest.CanaryIntact(), "nothing written before the buffer");
}

void CheckRefused(const wchar_t* dest, size_t room, HRESULT result) {
    Require(result == hr::kInvalidArg, "a capacity of 0 or over 2147483647, or no buffer, is refused");
    for (size_t i = 0; i < room; ++i) Require(dest[i] == L'Z', "a refused call writes nothing");
    Require(g_dest.CanaryIntact(), "nothing written before the buffer");
}

bool Refused(const Call& call) { return call.nullDest || call.capacity == 0 || call.capacity > kMaxCapacity; }

void FuzzCopy(const Call& call, bool nullSource, const std::wstring& source) {
    const wchar_t* src = nullSource ? nullptr : Source(source);
    const std::wstring expected = nullSource ? L"" : source;
    const size_t room = RoomFor(call, expected.size() + 1);
    wchar_t* dest = call.nullDest ? nullptr : Destination(room);
    const HRESULT result = CopyBounded(dest, call.capacity, src);
    if (Refused(call)) {
        CheckRefused(dest, dest != nullptr ? room : 0, result);
        return;
    }
    CheckResult(dest, call.sized ? room : call.capacity, expected, result);
    if (!nullSource) Require(wcscmp(src, source.c_str()) == 0, "the source unchanged");
}

void FuzzAppend(const Call& call, bool nullSource, const uint8_t* data, size_t size) {
    if (size < 1) return;
    // Unterminated text only in a buffer whose capacity is its true size.
    const bool filled = (data[0] & 0x80) != 0 && !call.sized;
    size_t heldChars = data[0] & 0x7F;
    ++data;
    --size;
    if (heldChars * 2 > size) heldChars = size / 2;
    std::wstring held;
    for (size_t i = 0; i < heldChars; ++i) {
        const wchar_t c = static_cast<wchar_t>(data[2 * i] | data[2 * i + 1] << 8);
        held.push_back(c != L'\0' ? c : L'h');
    }
    const std::wstring source = WideTextOf(data + heldChars * 2, size - heldChars * 2);
    const wchar_t* src = nullSource ? nullptr : Source(source);
    const std::wstring expected = held + (nullSource ? L"" : source);

    const size_t room = RoomFor(call, expected.size() + 1);
    wchar_t* dest = call.nullDest ? nullptr : Destination(room);
    const size_t capacity = call.sized ? room : call.capacity;
    if (dest != nullptr && !Refused(call)) {
        if (filled) held.assign(capacity, L'f');  // no terminator anywhere in the buffer
        for (size_t i = 0; i < held.size() && i < capacity; ++i) dest[i] = held[i];
        if (held.size() < capacity) dest[held.size()] = L'\0';
    }
    const HRESULT result = AppendBounded(dest, call.capacity, src);
    if (Refused(call)) {
        CheckRefused(dest, dest != nullptr ? room : 0, result);
        return;
    }
    if (held.size() >= capacity) {
        // Nothing terminated within the capacity: refused, the buffer as it was.
        Require(result == hr::kInvalidArg, "a buffer without a terminator is refused");
        for (size_t i = 0; i < capacity; ++i) Require(dest[i] == held[i], "a refused append writes nothing");
        Require(g_dest.CanaryIntact(), "nothing written before the buffer");
        return;
    }
    CheckResult(dest, capacity, held + (nullSource ? L"" : source), result);
}

void FuzzFormat(const Call& call, const uint8_t* data, size_t size) {
    const FormatProgram program = DecodeFormat(data, size);
    const size_t room = RoomFor(call, program.expected.size() + 1);
    wchar_t* dest = call.nullDest ? nullptr : Destination(room);
    const HRESULT result = CallWithSlots(program, [&](const wchar_t* format, auto... slots) {
        return FormatBounded(dest, call.capacity, format, slots...);
    });
    if (Refused(call)) {
        CheckRefused(dest, dest != nullptr ? room : 0, result);
        return;
    }
    CheckResult(dest, call.sized ? room : call.capacity, program.expected, result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || !g_dest.valid() || !g_source.valid()) return 0;
    const int op = (data[0] & 0x7F) % 3;
    const bool nullSource = (data[0] & 0x80) != 0;
    const Call call = CapacityOf(static_cast<uint16_t>(data[1] | data[2] << 8));
    data += 3;
    size -= 3;
    if (op == 0) FuzzCopy(call, nullSource, WideTextOf(data, size));
    if (op == 1) FuzzAppend(call, nullSource, data, size);
    if (op == 2) FuzzFormat(call, data, size);
    return 0;
}
