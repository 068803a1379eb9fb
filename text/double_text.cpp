// Shortest digits after Ulf Adams' Ryū (PLDI 2018), in its three steps: decode the double and
// its rounding interval (decode), scale the value and the interval's ends to a power of ten
// through 128-bit products with 125-bit powers of five (to_decimal), then remove digits while
// the interval still tells the candidates apart (remove_digits, remove_digits_exactly).

#include "text/double_text.h"

#include <cmath>
#include <cstring>

#include "text/decimal.h"

namespace text {
namespace {

#include "text/double_text_tables.inc"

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

// Step 1: the double as m2 × 2^e2, with e2 lowered by 2 so that the value and the ends of its
// rounding interval (the midpoints to its neighbours) are the integers 4·m2 ± 2 or 1.
struct Binary {
    std::uint64_t m2;
    std::int32_t e2;
    std::uint32_t mm_shift;  // 1, or 0 when the lower neighbour is closer (just above a power of two)
    bool accept_bounds;      // the ends read back as v: ties go to the even mantissa
};

Binary decode(std::uint64_t ieee_mantissa, std::int32_t ieee_exponent) {
    Binary b{};
    if (ieee_exponent == 0) {  // subnormal
        b.e2 = 1 - kExponentBias - kMantissaBits - 2;
        b.m2 = ieee_mantissa;
    } else {
        b.e2 = ieee_exponent - kExponentBias - kMantissaBits - 2;
        b.m2 = (std::uint64_t{1} << kMantissaBits) | ieee_mantissa;
    }
    b.mm_shift = ieee_mantissa != 0 || ieee_exponent <= 1;
    b.accept_bounds = (b.m2 & 1) == 0;
    return b;
}

// Step 2: the value (vr) and the interval's upper (vp) and lower (vm) ends as decimal
// integers × 10^e10, through one 128-bit product each with a power of five (or its inverse);
// whether vr or vm lost only zeros on the way decides the rare exact cases of step 3.
struct Decimal {
    std::uint64_t vr, vp, vm;
    std::int32_t e10;
    bool vm_is_trailing_zeros = false;
    bool vr_is_trailing_zeros = false;
};

Decimal to_decimal(const Binary& b) {
    Decimal d{};
    const std::uint64_t mv = 4 * b.m2;
    if (b.e2 >= 0) {
        const std::uint32_t q = log10_pow2(b.e2) - (b.e2 > 3);
        d.e10 = static_cast<std::int32_t>(q);
        const std::int32_t k = kPow5InverseBitCount + pow5_bits(static_cast<std::int32_t>(q)) - 1;
        const std::int32_t i = -b.e2 + static_cast<std::int32_t>(q) + k;
        d.vr = mul_shift(mv, kPow5Inverse[q], i);
        d.vp = mul_shift(mv + 2, kPow5Inverse[q], i);
        d.vm = mul_shift(mv - 1 - b.mm_shift, kPow5Inverse[q], i);
        if (q <= 21) {
            // Only then can one of them be a multiple of 10^q, that is of 5^q.
            if (mv % 5 == 0) {
                d.vr_is_trailing_zeros = multiple_of_power_of_5(mv, q);
            } else if (b.accept_bounds) {
                d.vm_is_trailing_zeros = multiple_of_power_of_5(mv - 1 - b.mm_shift, q);
            } else {
                d.vp -= multiple_of_power_of_5(mv + 2, q);
            }
        }
    } else {
        const std::uint32_t q = log10_pow5(-b.e2) - (-b.e2 > 1);
        d.e10 = static_cast<std::int32_t>(q) + b.e2;
        const std::int32_t i = -b.e2 - static_cast<std::int32_t>(q);
        const std::int32_t k = pow5_bits(i) - kPow5BitCount;
        const std::int32_t j = static_cast<std::int32_t>(q) - k;
        d.vr = mul_shift(mv, kPow5[i], j);
        d.vp = mul_shift(mv + 2, kPow5[i], j);
        d.vm = mul_shift(mv - 1 - b.mm_shift, kPow5[i], j);
        if (q <= 1) {
            // mv = 4 m2 has at least two trailing zero bits.
            d.vr_is_trailing_zeros = true;
            if (b.accept_bounds) {
                d.vm_is_trailing_zeros = b.mm_shift == 1;
            } else {
                --d.vp;
            }
        } else if (q < 63) {
            d.vr_is_trailing_zeros = multiple_of_power_of_2(mv, q);
        }
    }
    return d;
}

// Step 3, the rare case: an end of the interval or the value itself is exact in this many
// digits, so the ends' own last digits and an exact tie (to even) decide.
ShortestDecimal remove_digits_exactly(Decimal d, bool accept_bounds) {
    std::int32_t removed = 0;
    std::uint8_t last_removed_digit = 0;
    const auto remove_digit = [&] {
        d.vr_is_trailing_zeros &= last_removed_digit == 0;
        last_removed_digit = static_cast<std::uint8_t>(d.vr % 10);
        d.vr /= 10;
        d.vp /= 10;
        d.vm /= 10;
        ++removed;
    };
    while (d.vp / 10 > d.vm / 10) {
        d.vm_is_trailing_zeros &= d.vm % 10 == 0;
        remove_digit();
    }
    if (d.vm_is_trailing_zeros) {
        while (d.vm % 10 == 0) remove_digit();
    }
    if (d.vr_is_trailing_zeros && last_removed_digit == 5 && d.vr % 2 == 0) {
        last_removed_digit = 4;  // an exact tie: round to even
    }
    const bool round_up = (d.vr == d.vm && (!accept_bounds || !d.vm_is_trailing_zeros)) ||
                          last_removed_digit >= 5;
    return {d.vr + round_up, d.e10 + removed};
}

// Step 3, the common case: drop digits while the interval still holds a shorter decimal,
// rounding the value half up.
ShortestDecimal remove_digits(Decimal d) {
    std::int32_t removed = 0;
    bool round_up = false;
    if (d.vp / 100 > d.vm / 100) {
        round_up = d.vr % 100 >= 50;
        d.vr /= 100;
        d.vp /= 100;
        d.vm /= 100;
        removed += 2;
    }
    while (d.vp / 10 > d.vm / 10) {
        round_up = d.vr % 10 >= 5;
        d.vr /= 10;
        d.vp /= 10;
        d.vm /= 10;
        ++removed;
    }
    return {d.vr + (d.vr == d.vm || round_up), d.e10 + removed};
}

}  // namespace

ShortestDecimal shortest_decimal(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const std::uint64_t ieee_mantissa = bits & ((std::uint64_t{1} << kMantissaBits) - 1);
    const auto ieee_exponent = static_cast<std::int32_t>((bits >> kMantissaBits) & 0x7FF);

    const Binary binary = decode(ieee_mantissa, ieee_exponent);
    // The one departure from the paper's algorithm: whole numbers below 2^53 take a shortcut
    // (as the reference implementation now does), since their own digits are already shortest.
    ShortestDecimal integer;
    if (ieee_exponent != 0 && small_integer(binary.m2, binary.e2 + 2, integer)) return integer;

    const Decimal decimal = to_decimal(binary);
    if (decimal.vm_is_trailing_zeros || decimal.vr_is_trailing_zeros) {
        return remove_digits_exactly(decimal, binary.accept_bounds);
    }
    return remove_digits(decimal);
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
        text::append_decimal(out, static_cast<long long>(p - 1));
    }
}

}  // namespace text
