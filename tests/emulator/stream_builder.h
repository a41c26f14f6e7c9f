// Builds command streams for the emulator tests from the bytes of the command language: plain
// commands, colour payloads of 1024 lines x 432 bytes, one-bit payloads with 0x5B doubled.
#pragma once

#include <rkemu/card_record.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace rk::emu::test {

// ESC, the text, CR.
inline std::string cmd(std::string_view text)
{
    return "\x1b" + std::string(text) + "\r";
}

inline std::span<const std::uint8_t> as_bytes(const std::string& s)
{
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Dot level 0..31 of image line k, dot d.
using DotLevel = std::function<int(int line, int dot)>;
// Whether image line k, dot d prints.
using DotSet = std::function<bool(int line, int dot)>;

// 1024 lines of 432 bytes: 214 big-endian words of three 5-bit dots (the last one only dot 639,
// in bits 14-10), then four zero bytes.
inline std::string colour_payload(const DotLevel& level)
{
    std::string out;
    out.reserve(442368);
    for (int line = 0; line < 1024; ++line) {
        for (int word = 0; word < 214; ++word) {
            unsigned bits = 0;
            for (int i = 0; i < 3; ++i) {
                int dot = word * 3 + i;
                unsigned v = dot < 640 ? static_cast<unsigned>(level(line, dot)) & 0x1F : 0;
                bits |= v << (10 - 5 * i);
            }
            out.push_back(static_cast<char>(bits >> 8));
            out.push_back(static_cast<char>(bits & 0xFF));
        }
        out.append(4, '\0');
    }
    return out;
}

inline std::string colour_download(int panel, const DotLevel& level)
{
    return "\x1bGS " + std::to_string(panel) + " 32 0 0 1024 640 " + colour_payload(level) + "\r";
}

// 1024 lines of 80 bytes, first dot in the most significant bit; no escaping.
inline std::string mono_bytes(const DotSet& set)
{
    std::string out(81920, '\0');
    for (int line = 0; line < 1024; ++line)
        for (int dot = 0; dot < 640; ++dot)
            if (set(line, dot))
                out[static_cast<std::size_t>(line * 80 + dot / 8)] |= static_cast<char>(0x80 >> (dot % 8));
    return out;
}

inline std::string double_5b(std::string_view raw)
{
    std::string out;
    for (char c : raw) {
        out.push_back(c);
        if (c == '\x5b')
            out.push_back(c);
    }
    return out;
}

inline std::string black_download(const DotSet& set)
{
    return "\x1b" "F\r\x1bG 0 0 10 640 1024 1\r\x1bZ" + double_5b(mono_bytes(set)) + "\r";
}

inline std::string overlay_bitmap_download(const DotSet& set)
{
    return "\x1bvG 0 0 10 640 1024 1\r\x1bZ" + double_5b(mono_bytes(set)) + "\r";
}

inline DotLevel flat(int level)
{
    return [level](int, int) { return level; };
}

} // namespace rk::emu::test
