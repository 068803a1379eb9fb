#pragma once
// The text of a finite double: the fewest significant digits that read back as the value
// (nearest among those, ties to an even last digit), laid out by the decimal exponent.
// Our own code: macOS 10.12's C++ library has no floating-point std::to_chars.

#include <cstdint>
#include <string>

namespace text {

// |v| = significand × 10^exponent, the significand without trailing zeros (at most 17
// digits). v must be finite and not zero.
struct ShortestDecimal {
    std::uint64_t significand;
    int exponent;
};
ShortestDecimal shortest_decimal(double v);

// Layouts, for digits d1..dn and the decimal point after p digits (value = 0.d1…dn × 10^p):
//   p 1..16, n <= p:  ddd000.0       p 1..16, n > p:  ddd.ddd
//   p -4..0:          0.000ddd       otherwise:       d.ddde-7, de22
// The sign is written for negative zero too; zero is 0.0.
void append_double_text(std::string& out, double v);

}  // namespace text
