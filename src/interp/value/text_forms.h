// Text routines of the value layer whose output matches Python byte for
// byte: reprs of texts, byte strings and floats, and the textual form of a
// boundary id.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace jeq::interp {

class TextSink;

// Writes the Python repr of a UTF-8 text (quotes chosen as Python does,
// non-printable characters escaped) into a sink. Invalid UTF-8 bytes are
// escaped as \x.. Each character, two-character escape and part of a
// hexadecimal escape is one write, so a bounded sink cuts the literal
// between characters. Stops at the first refused write and returns false.
bool write_str_literal(std::string_view text, TextSink& sink);
// Appends the repr of a text; never fails.
void write_str_repr(std::string_view text, std::string& out);

// The text with every code point from 128 up replaced by its escape: \x and
// two hexadecimal digits up to U+00FF, \u and four up to U+FFFF, \U and
// eight above; ASCII is copied as it is (quotes and backslashes included).
// The result is at most 2.5 times as long as the text; an allocation that
// fails throws std::bad_alloc to the caller.
std::string ascii_escape(std::string_view text);

// Appends the two-character escape of a backslash, `quote`, tab, carriage
// return, line feed or NUL, and answers whether `cp` was one of them.
bool write_short_escape(char32_t cp, char quote, std::string& out);

// Appends "\u{...}": the code point in lower-case hexadecimal digits
// without leading zeros, the escape of messages that quote a character.
void write_braced_escape(char32_t cp, std::string& out);

// The Python repr of a byte string, b'...' or b"...", written like the
// text literal above.
bool write_bytes_literal(std::span<const uint8_t> bytes, TextSink& sink);
bool write_bytes_literal(std::string_view bytes, TextSink& sink);
std::string bytes_repr_string(std::span<const uint8_t> bytes);
std::string bytes_repr_string(std::string_view bytes);

// Appends the Python repr of a float: shortest round-trip digits, positional
// for decimal exponents -4 to 15, scientific otherwise; "nan", "inf", "-inf".
void float_repr(double x, std::string& out);
std::string float_repr(double x);

// A 16-byte boundary id as 8-4-4-4-12 lower-case hexadecimal digits.
using BoundaryId = std::array<uint8_t, 16>;
std::string boundary_id_text(const BoundaryId& id);

}  // namespace jeq::interp
