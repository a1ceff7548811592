#pragma once
// Text helpers shared by both programs. Texts are 8-bit strings; lengths are byte counts.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// Raised when a text does not read as an integer. what() is the text the user sees:
// "'abc' is not a valid integer value".
class ConversionError : public std::runtime_error {
public:
  explicit ConversionError(std::string_view text);
};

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
// hexadecimal digits after $, x or 0x (either case). Out of range or anything else raises
// ConversionError.
[[nodiscard]] std::int32_t StrToInt(std::string_view text);
[[nodiscard]] std::int64_t StrToInt64(std::string_view text);

// The text after the last of the given separator characters (all of it when none occurs).
[[nodiscard]] std::string_view FinalComponent(std::string_view path, std::string_view separators);
