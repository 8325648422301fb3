#pragma once
// A printf format and its arguments decoded from fuzz bytes, with the text
// msvcrt's wide formatter must make of them, worked out here on its own.
//
// Each byte is one item:
//   0  %s      then a length byte and that many UTF-16LE characters (the
//              argument, wide: msvcrt's %s in a wide format)
//   1  %d      then 4 bytes, the int (little-endian)
//   2  %u      then 4 bytes
//   3  %x      then 4 bytes
//   4  %I64d   then 8 bytes
//   5  %%
//   6  %.Ns    then N (a byte, mod 40), a length byte and the characters
//   7  %Nd     then N (a byte, mod 20) and 4 bytes
//   8+ a literal character: this byte and the next one as UTF-16LE (a "%"
//      becomes "%%", a null ends the format)
// Decoding stops at the end of the bytes or when the 16 argument slots
// (4 bytes each; an __int64 takes two) are full.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

struct FormatProgram {
    std::wstring format;
    std::wstring expected;
    uint32_t slots[16] = {};
    size_t used = 0;
    std::wstring strings[16];  // the %s arguments, kept alive; slots point into them
};

namespace format_program {

class Reader {
public:
    Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    bool empty() const { return n_ == 0; }
    uint8_t Byte() {
        if (n_ == 0) return 0;
        --n_;
        return *p_++;
    }
    uint32_t U32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(Byte()) << (8 * i);
        return v;
    }
    std::wstring Text(size_t chars) {
        std::wstring t;
        for (size_t i = 0; i < chars && n_ >= 2; ++i) {
            const wchar_t c = static_cast<wchar_t>(p_[0] | p_[1] << 8);
            p_ += 2;
            n_ -= 2;
            t.push_back(c != L'\0' ? c : L'.');  // a C string argument holds no null
        }
        return t;
    }

private:
    const uint8_t* p_;
    size_t n_;
};

inline std::wstring Decimal(uint64_t magnitude, bool negative) {
    wchar_t digits[24];
    size_t n = 0;
    do {
        digits[n++] = static_cast<wchar_t>(L'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    std::wstring s = negative ? L"-" : L"";
    while (n > 0) s.push_back(digits[--n]);
    return s;
}

inline std::wstring Signed(int64_t v) {
    return v < 0 ? Decimal(0 - static_cast<uint64_t>(v), true) : Decimal(static_cast<uint64_t>(v), false);
}

inline std::wstring Hex(uint32_t v) {
    std::wstring s;
    do {
        s.insert(s.begin(), L"0123456789abcdef"[v & 15]);
        v >>= 4;
    } while (v != 0);
    return s;
}

inline std::wstring Number(const wchar_t* directive, const std::wstring& text, FormatProgram* out, uint32_t slot) {
    out->slots[out->used++] = slot;
    out->format += directive;
    return text;
}

}  // namespace format_program

inline FormatProgram DecodeFormat(const uint8_t* data, size_t size) {
    using namespace format_program;
    FormatProgram out;
    Reader in(data, size);
    while (!in.empty()) {
        const uint8_t op = in.Byte();
        const size_t room = 16 - out.used;
        if (op < 8 && (room == 0 || (op == 4 && room < 2))) break;
        switch (op) {
            case 0:
            case 6: {
                size_t precision = 0;
                if (op == 6) precision = in.Byte() % 40;
                std::wstring& s = out.strings[out.used];
                s = in.Text(in.Byte());
                out.slots[out.used++] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s.c_str()));
                if (op == 0) {
                    out.format += L"%s";
                    out.expected += s;
                } else {
                    out.format += L"%." + Decimal(precision, false) + L"s";
                    out.expected += s.substr(0, precision);
                }
                break;
            }
            case 1: {
                const uint32_t v = in.U32();
                out.expected += Number(L"%d", Signed(static_cast<int32_t>(v)), &out, v);
                break;
            }
            case 2: {
                const uint32_t v = in.U32();
                out.expected += Number(L"%u", Decimal(v, false), &out, v);
                break;
            }
            case 3: {
                const uint32_t v = in.U32();
                out.expected += Number(L"%x", Hex(v), &out, v);
                break;
            }
            case 4: {
                const uint32_t low = in.U32();
                const uint32_t high = in.U32();
                out.slots[out.used++] = low;  // cdecl: the low half first
                out.slots[out.used++] = high;
                out.format += L"%I64d";
                out.expected += Signed(static_cast<int64_t>(static_cast<uint64_t>(high) << 32 | low));
                break;
            }
            case 5:
                out.format += L"%%";
                out.expected += L"%";
                break;
            case 7: {
                const size_t width = in.Byte() % 20;
                const uint32_t v = in.U32();
                std::wstring text = Signed(static_cast<int32_t>(v));
                if (text.size() < width) text.insert(0, width - text.size(), L' ');
                out.expected += Number((L"%" + Decimal(width, false) + L"d").c_str(), text, &out, v);
                break;
            }
            default: {
                const wchar_t c = static_cast<wchar_t>(op | in.Byte() << 8);
                if (c == L'\0') return out;
                out.format += c == L'%' ? L"%%" : std::wstring(1, c);
                out.expected.push_back(c);
                break;
            }
        }
    }
    return out;
}

// Byte tokens of the layout, for the mutator.
inline std::vector<std::string> FormatTokens() {
    std::vector<std::string> t;
    for (char op = 0; op < 8; ++op) t.push_back(std::string(1, op));
    t.push_back(std::string("\x00\x10", 2));                         // %s of 16 characters follows
    t.push_back(std::string("\x00\xff", 2));                         // %s of 255
    t.push_back(std::string("\x01\xff\xff\xff\xff", 5));             // %d -1
    t.push_back(std::string("\x01\x00\x00\x00\x80", 5));             // %d INT_MIN
    t.push_back(std::string("\x04\x00\x00\x00\x00\x00\x00\x00\x80", 9));  // %I64d its minimum
    t.push_back(std::string("%\x00", 2));
    t.push_back(std::string("\\\x00", 2));
    t.push_back(std::string("\x00\xd8", 2));  // a lone high surrogate
    t.push_back(std::string("\x00\xdc", 2));
    t.push_back(std::string("\n\x00", 2));
    return t;
}

// Calls a printf-style function with the program's format and its 16 slots:
// under cdecl the callee reads as many as the format names and no more.
template <typename Call>
auto CallWithSlots(const FormatProgram& p, Call call) {
    const uint32_t* s = p.slots;
    return call(p.format.c_str(), s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9], s[10], s[11], s[12],
                s[13], s[14], s[15]);
}
