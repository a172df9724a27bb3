// Numbers as text, in the classic locale and independent of the user's: the
// one parser and formatter that every reader and writer of the library uses.
#ifndef QelNumberText_H
#define QelNumberText_H

#include <string>
#include <string_view>

// printf-style %.<precision>g in the classic locale.
std::string qel_format_general(double value, int precision);
// The same text written into [first, last), as std::to_chars(first, last,
// value, std::chars_format::general, precision) writes it, and its end. With
// 1 to 17 digits, a normal value and room for 48 characters the digits come
// from exact integer arithmetic, several times faster than the library's
// general conversion; anything else goes to std::to_chars.
char* qel_write_general(char* first, char* last, double value, int precision);
// The decimal text of the integer written at `first`, as std::to_chars
// writes it, and its end; room for 20 characters is needed.
char* qel_write_integer(char* first, long long value);
// The shortest text that reads back as the same float ("0.1", "4.212",
// "3.4e+38"), as std::to_chars writes it: a float as it was typed.
std::string qel_format_shortest(float value);
// A 32-bit float corner or cell size as the headers write it: %.14g of the float.
std::string qel_format_header_number(float value);
// Parses the whole text (blanks around it allowed) as a number; a leading "+"
// is accepted.
bool qel_parse_double(std::string_view text, double& value);
bool qel_parse_int(std::string_view text, int& value);

// How a text reads as a binary floating-point number of one width.
enum class QelNumberReading
{
    // A number: `value` is the one of that width nearest to it (an infinity
    // or NaN where the text names one).
    Number,
    // No number at all; `value` is left as it was.
    NotANumber,
    // A finite number beyond the largest of that width (3.4028235e+38 for a
    // float); `value` is left as it was.
    TooLarge,
    // A number other than 0 that is nearer to 0 than half the smallest of
    // that width (1e-45 for a float), so that it rounds to 0: `value` is 0 of
    // its sign.
    NearZero
};
// Reads the whole text (blanks around it allowed, a leading "+" accepted) as
// qel_parse_double does, rounded once to the nearest number of the width.
QelNumberReading qel_read_float(std::string_view text, float& value);
QelNumberReading qel_read_double(std::string_view text, double& value);

#endif
