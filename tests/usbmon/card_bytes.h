// Small pieces of the card command stream for the monitor tests: commands as the driver writes
// them and image downloads with their payloads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rk::usbmon::test {

using namespace std::string_view_literals;

inline constexpr size_t kColourPayload = 442368; // 1024 lines of 432 bytes
inline constexpr size_t kBlackUnits = 81920;     // 1024 lines of 80 bytes

// A colour download: "\033GS n 32 0 0 1024 640 ", the payload and CR. The payload repeats
// `pattern`.
inline std::string colour_image(int panel, std::string_view pattern)
{
    std::string bytes = "\033GS " + std::to_string(panel) + " 32 0 0 1024 640 ";
    std::string payload;
    payload.reserve(kColourPayload);
    while (payload.size() < kColourPayload)
        payload.append(pattern.substr(0, kColourPayload - payload.size()));
    return bytes + payload + "\r";
}

// The black download: "\033G 0 0 10 640 1024 1\r\033Z", 81,920 data bytes repeating `pattern`
// with every 0x5B sent twice, and CR.
inline std::string black_image(std::string_view pattern)
{
    std::string bytes = "\033G 0 0 10 640 1024 1\r\033Z";
    for (size_t i = 0; i < kBlackUnits; ++i) {
        char byte = pattern[i % pattern.size()];
        bytes.push_back(byte);
        if (byte == '[')
            bytes.push_back(byte);
    }
    return bytes + "\r";
}

// One YMCKO-like card side with a black panel, as a short job.
inline std::string card_job()
{
    return std::string("\033SXY 1\r") + "\033$F\r" + colour_image(0, "\x11\x22\x33\x44"sv) + "\033IS 0\r" + "\033F\r" +
           black_image("\x00\xF0\x0F["sv) + "\033I 10\r" + "\033&E*\r" + "\033MF\r" + "\033M 1\r" + "\033&R\r" +
           "\033MO\r";
}

} // namespace rk::usbmon::test
