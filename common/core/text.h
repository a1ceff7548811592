#pragma once
// Text helpers shared by both programs. Texts are 8-bit strings; lengths are byte counts.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/core/status.h"

// The text in single quotes, every single quote inside doubled: it's -> 'it''s'.
[[nodiscard]] std::string Quoted(std::string_view text);

// The text without leading and trailing bytes of code 32 or less; bytes of 128 and up stay.
[[nodiscard]] std::string Trimmed(std::string_view text);
// Whether Trimmed(text) would be empty.
[[nodiscard]] bool IsBlankText(std::string_view text);
// An amount of bytes in binary units with three figures at most: "999 B", "1.0 KiB",
// "85.3 MiB", "412 MiB".
[[nodiscard]] std::string ByteAmount(double bytes);

// The whole text as an integer: leading blanks, one + or - sign, then decimal digits, or
// hexadecimal digits after $, x or 0x (either case). Out of range or anything else is a
// refusal whose message is the text the user sees: "'abc' is not a valid integer value".
[[nodiscard]] StatusOr<std::int32_t> ParseInt32(std::string_view text);
[[nodiscard]] StatusOr<std::int64_t> ParseInt64(std::string_view text);

// The text after the last of the given separator characters (all of it when none occurs).
[[nodiscard]] std::string_view FinalComponent(std::string_view path, std::string_view separators);
