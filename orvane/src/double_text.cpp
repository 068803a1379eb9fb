// Shortest digits after Ulf Adams' Ryū (PLDI 2018): the value and its rounding interval's
// ends are scaled by a power of ten through 128-bit products with 125-bit powers of five, then
// digits are removed while the interval still tells the candidates apart.

#include "orvane/src/double_text.h"

#include <cmath>
#include <cstring>

#include "runtime/json_text.h"

namespace orvane {
namespace {

#include "orvane/src/double_text_tables.inc"

__extension__ typedef unsigned __int128 uint128;  // clang and GCC on both macOS architectures

constexpr int kMantissaBits = 52;
constexpr int kExponentBias = 1023;

// floor(log10(2^e)) for 0 <= e <= 1650, and floor(log10(5^e)) for 0 <= e <= 2620.
std::uint32_t log10_pow2(std::int32_t e) { return (static_cast<std::uint32_t>(e) * 78913) >> 18; }
std::uint32_t log10_pow5(std::int32_t e) { return (static_cast<std::uint32_t>(e) * 732923) >> 20; }
// Bit length of 5^e, for 0 <= e <= 3528.
std::int32_t pow5_bits(std::int32_t e) {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(e) * 1217359) >> 19) + 1;
}

bool multiple_of_power_of_5(std::uint64_t value, std::uint32_t p) {
    std::uint32_t count = 0;
    while (value % 5 == 0 && count < p) {
        value /= 5;
        ++count;
    }
    return count >= p;
}

bool multiple_of_power_of_2(std::uint64_t value, std::uint32_t p) {
    return (value & ((std::uint64_t{1} << p) - 1)) == 0;
}

// (m × mul) >> j, mul a 125-bit value in two halves; j >= 64.
std::uint64_t mul_shift(std::uint64_t m, const std::uint64_t* mul, std::int32_t j) {
    const uint128 low = static_cast<uint128>(m) * mul[0];
    const uint128 high = static_cast<uint128>(m) * mul[1];
    return static_cast<std::uint64_t>(((low >> 64) + high) >> (j - 64));
}

// Integers below 2^53 are exact, and dropping a digit moves at least 1, more than half an
// ulp: their own digits, trailing zeros stripped, are the answer.
bool small_integer(std::uint64_t m2, std::int32_t e2, ShortestDecimal& out) {
    if (e2 > 0 || e2 < -kMantissaBits) return false;
    const std::uint64_t fraction_mask = (std::uint64_t{1} << -e2) - 1;
    if ((m2 & fraction_mask) != 0) return false;
    out = {m2 >> -e2, 0};
    while (out.significand % 10 == 0) {
        out.significand /= 10;
        ++out.exponent;
    }
    return true;
}

int digit_count(std::uint64_t value) {
    int count = 1;
    while (value >= 10) {
        value /= 10;
        ++count;
    }
    return count;
}

}  // namespace

ShortestDecimal shortest_decimal(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const std::uint64_t ieee_mantissa = bits & ((std::uint64_t{1} << kMantissaBits) - 1);
    const auto ieee_exponent = static_cast<std::int32_t>((bits >> kMantissaBits) & 0x7FF);

    std::int32_t e2;
    std::uint64_t m2;
    if (ieee_exponent == 0) {  // subnormal
        e2 = 1 - kExponentBias - kMantissaBits - 2;
        m2 = ieee_mantissa;
    } else {
        e2 = ieee_exponent - kExponentBias - kMantissaBits - 2;
        m2 = (std::uint64_t{1} << kMantissaBits) | ieee_mantissa;
        ShortestDecimal integer;
        if (small_integer(m2, e2 + 2, integer)) return integer;
    }
    // Interval ends are accepted when reading back rounds them to v: ties go to the even one.
    const bool accept_bounds = (m2 & 1) == 0;

    // The value and the interval ends, times 4 so they stay integers. Below a power of two
    // the lower neighbour is closer: the interval is lopsided.
    const std::uint64_t mv = 4 * m2;
    const std::uint32_t mm_shift = ieee_mantissa != 0 || ieee_exponent <= 1;

    std::uint64_t vr, vp, vm;
    std::int32_t e10;
    bool vm_is_trailing_zeros = false;
    bool vr_is_trailing_zeros = false;
    if (e2 >= 0) {
        const std::uint32_t q = log10_pow2(e2) - (e2 > 3);
        e10 = static_cast<std::int32_t>(q);
        const std::int32_t k = kPow5InverseBitCount + pow5_bits(static_cast<std::int32_t>(q)) - 1;
        const std::int32_t i = -e2 + static_cast<std::int32_t>(q) + k;
        vr = mul_shift(4 * m2, kPow5Inverse[q], i);
        vp = mul_shift(4 * m2 + 2, kPow5Inverse[q], i);
        vm = mul_shift(4 * m2 - 1 - mm_shift, kPow5Inverse[q], i);
        if (q <= 21) {
            // Only then can one of them be a multiple of 10^q, that is of 5^q.
            if (mv % 5 == 0) {
                vr_is_trailing_zeros = multiple_of_power_of_5(mv, q);
            } else if (accept_bounds) {
                vm_is_trailing_zeros = multiple_of_power_of_5(mv - 1 - mm_shift, q);
            } else {
                vp -= multiple_of_power_of_5(mv + 2, q);
            }
        }
    } else {
        const std::uint32_t q = log10_pow5(-e2) - (-e2 > 1);
        e10 = static_cast<std::int32_t>(q) + e2;
        const std::int32_t i = -e2 - static_cast<std::int32_t>(q);
        const std::int32_t k = pow5_bits(i) - kPow5BitCount;
        const std::int32_t j = static_cast<std::int32_t>(q) - k;
        vr = mul_shift(4 * m2, kPow5[i], j);
        vp = mul_shift(4 * m2 + 2, kPow5[i], j);
        vm = mul_shift(4 * m2 - 1 - mm_shift, kPow5[i], j);
        if (q <= 1) {
            // mv = 4 m2 has at least two trailing zero bits.
            vr_is_trailing_zeros = true;
            if (accept_bounds) {
                vm_is_trailing_zeros = mm_shift == 1;
            } else {
                --vp;
            }
        } else if (q < 63) {
            vr_is_trailing_zeros = multiple_of_power_of_2(mv, q);
        }
    }

    // Remove digits while the interval still holds a shorter decimal.
    std::int32_t removed = 0;
    std::uint8_t last_removed_digit = 0;
    std::uint64_t output;
    if (vm_is_trailing_zeros || vr_is_trailing_zeros) {
        // Rare: an end of the interval or the value itself is exact in this many digits.
        const auto remove_digit = [&] {
            vr_is_trailing_zeros &= last_removed_digit == 0;
            last_removed_digit = static_cast<std::uint8_t>(vr % 10);
            vr /= 10;
            vp /= 10;
            vm /= 10;
            ++removed;
        };
        while (vp / 10 > vm / 10) {
            vm_is_trailing_zeros &= vm % 10 == 0;
            remove_digit();
        }
        if (vm_is_trailing_zeros) {
            while (vm % 10 == 0) remove_digit();
        }
        if (vr_is_trailing_zeros && last_removed_digit == 5 && vr % 2 == 0) {
            last_removed_digit = 4;  // an exact tie: round to even
        }
        output = vr + ((vr == vm && (!accept_bounds || !vm_is_trailing_zeros)) ||
                       last_removed_digit >= 5);
    } else {
        bool round_up = false;
        if (vp / 100 > vm / 100) {
            round_up = vr % 100 >= 50;
            vr /= 100;
            vp /= 100;
            vm /= 100;
            removed += 2;
        }
        while (vp / 10 > vm / 10) {
            round_up = vr % 10 >= 5;
            vr /= 10;
            vp /= 10;
            vm /= 10;
            ++removed;
        }
        output = vr + (vr == vm || round_up);
    }
    return {output, e10 + removed};
}

void append_double_text(std::string& out, double v) {
    if (std::signbit(v)) out += '-';
    if (v == 0) {
        out += "0.0";
        return;
    }
    const ShortestDecimal decimal = shortest_decimal(v);
    char digits[20];
    const int n = digit_count(decimal.significand);
    std::uint64_t rest = decimal.significand;
    for (int i = n - 1; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    }
    const int p = n + decimal.exponent;  // the decimal point stands after p digits
    const auto count = [](int c) { return static_cast<size_t>(c); };
    if (p >= 1 && p <= 16) {
        if (n <= p) {
            out.append(digits, count(n));
            out.append(count(p - n), '0');
            out += ".0";
        } else {
            out.append(digits, count(p));
            out += '.';
            out.append(digits + p, count(n - p));
        }
    } else if (p >= -4 && p <= 0) {
        out += "0.";
        out.append(count(-p), '0');
        out.append(digits, count(n));
    } else {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out.append(digits + 1, count(n - 1));
        }
        out += 'e';
        runtime::append_decimal(out, static_cast<long long>(p - 1));
    }
}

}  // namespace orvane
