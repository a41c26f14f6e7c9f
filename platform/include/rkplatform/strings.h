// Conversions between the platform's UTF-16 strings and the UTF-8 of Linux, and the small
// wide-string helpers the package uses in place of the C library's wchar_t functions.
#pragma once

#include "wintypes.h"

#include <string>
#include <string_view>

namespace rk::platform {

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string to_utf8(std::u16string_view text);
// UTF-8 to UTF-16; malformed bytes become U+FFFD.
std::u16string to_utf16(std::string_view text);
// ANSI (the platform's single-byte code page, taken as Latin-1 here) to UTF-16 and back;
// characters outside Latin-1 become '?'.
std::u16string ansi_to_utf16(std::string_view text);
std::string utf16_to_ansi(std::u16string_view text);

// Length of a NUL-terminated wide string read at most `max` units (null reads as empty).
size_t wide_length(const WCHAR* text, size_t max = SIZE_MAX);
// View of a NUL-terminated wide string (null reads as empty).
std::u16string_view wide_view(const WCHAR* text);
// Case-insensitive comparison of two wide strings (simple case folding of the BMP).
bool wide_iequals(std::u16string_view a, std::u16string_view b);
char16_t wide_fold(char16_t c);
// Copies `text` with its terminator into `buffer` of `capacity` units, cut to fit;
// returns the units copied without the terminator. Capacity 0 writes nothing.
size_t wide_copy(WCHAR* buffer, size_t capacity, std::u16string_view text);

} // namespace rk::platform
