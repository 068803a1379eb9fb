/*
 * Appends integers as decimal text; the signed overload writes the sign and leaves the digits to
 * the unsigned one.
 */
#include "text/decimal.h"

#include <cstddef>

namespace text {

void append_decimal(std::string& out, unsigned long long value) {
    // The largest 64-bit value, 18446744073709551615, has 20 digits.
    char digits[20];
    size_t count = 0;
    // Testing after the first digit lets zero come out as "0".
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) out += digits[--count];
}

void append_decimal(std::string& out, long long value) {
    if (value < 0) {
        out += '-';
        // Negating in unsigned arithmetic keeps the most negative value exact.
        append_decimal(out, 0ULL - static_cast<unsigned long long>(value));
    } else {
        append_decimal(out, static_cast<unsigned long long>(value));
    }
}

}  // namespace text
