// Fault scripts: a few lines of text that make the emulated printer misbehave on purpose, now or
// after a delay, for tests and for people trying the monitors by hand.
//
// One directive per line; "#" starts a comment; durations are milliseconds, or with "ms" / "s".
//   [at T] cards N|unlimited          cards in the feeder (0: out of cards at once)
//   [at T] ribbon N|unlimited         prints left on the ribbon (0: out of ribbon)
//   [at T] out-of-cards [for T]       feeder empty; with "for", refilled after T
//   [at T] ribbon-out [for T]         ribbon used up; with "for", replaced after T
//   [at T] head-open [for T] [until-reset]
//   [at T] error CODE [for T] [until-reset]   raise a stop condition with that error code
//   [at T] clear [CODE]               clear raised conditions (all, or one code)
//   [at T] nak CODE "PREFIX" [NTH]    refuse the NTH command beginning with PREFIX (after ESC)
//   [at T] busy T                     busy bit for T
//   [at T] no-reply [for T]           the printer answers nothing
//   [at T] slow-reply T               every reply comes T late (0 ends it)
//   [at T] refuse usb|data|status|web [for T]   refuse connections (USB: unplugged)
//   [at T] accept usb|data|status|web
//   [at T] drop usb|data|status|web   close the connections open now
//   [at T] snmp-silent [for T]        the SNMP agent stops answering
//   [at T] snmp-answer
// "at T" runs the directive T after the script is applied.
#pragma once

#include "rkemu/result.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rk::emu {

enum class Channel : std::uint8_t { Usb, Data, Status, Web };

enum class FaultAction : std::uint8_t {
    Cards, Ribbon, Error, Clear, Nak, Busy, NoReply, SlowReply, Refuse, Accept, Drop, SnmpSilent, SnmpAnswer,
};

struct FaultDirective {
    std::chrono::milliseconds at{0};                 // delay after the script is applied
    FaultAction action = FaultAction::Clear;
    std::optional<int> number;                       // count, error code, or nothing for "unlimited"/"all"
    std::optional<std::chrono::milliseconds> duration; // "for T", busy and slow-reply times
    std::string prefix;                              // command prefix of "nak"
    int nth = 1;                                     // occurrence of "nak"
    Channel channel = Channel::Data;                 // "refuse", "accept", "drop"
    bool until_reset = false;                        // the printer's reset clears the error
    int line = 0;                                    // line of the script, for messages
};

struct FaultScript {
    std::vector<FaultDirective> directives;
};

Result<FaultScript> parse_fault_script(std::string_view text);

} // namespace rk::emu
