// The double text against its definition: the layout table, and the digits against this
// toolchain's std::to_chars (shortest, nearest, ties to even) as an independent oracle.

#include "text/double_text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include <gtest/gtest.h>

namespace {

std::string text(double v) {
    std::string out;
    text::append_double_text(out, v);
    return out;
}

double from_bits(std::uint64_t bits) {
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// The oracle's shortest scientific text, "d.ddde±x", as significand digits and exponent.
text::ShortestDecimal oracle(double v) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(v),
                                      std::chars_format::scientific);
    const std::string scientific(buffer, result.ptr);
    const size_t e = scientific.find('e');
    std::string digits;
    for (size_t i = 0; i < e; ++i) {
        if (scientific[i] != '.') digits += scientific[i];
    }
    int exponent = std::stoi(scientific.substr(e + 1)) - static_cast<int>(digits.size()) + 1;
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
        ++exponent;
    }
    return {std::stoull(digits), exponent};
}

void expect_matches_oracle(double v) {
    if (!std::isfinite(v) || v == 0) return;
    const text::ShortestDecimal ours = text::shortest_decimal(v);
    const text::ShortestDecimal expected = oracle(v);
    if (ours.significand != expected.significand || ours.exponent != expected.exponent) {
        ADD_FAILURE() << "for " << std::hexfloat << v << ": " << ours.significand << "e"
                      << ours.exponent << ", oracle " << expected.significand << "e"
                      << expected.exponent;
    }
}

TEST(DoubleText, LaysOutTheDefinitionsExamples) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {25, "25.0"},
        {-1440, "-1440.0"},
        {12.5, "12.5"},
        {123.456, "123.456"},
        {0.1, "0.1"},
        {0.5, "0.5"},
        {1.0 / 3, "0.3333333333333333"},
        {0.1 + 0.2, "0.30000000000000004"},
        {0.000025, "0.000025"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {1.25e-7, "1.25e-7"},
        {1e15, "1000000000000000.0"},
        {1234567890123456.0, "1234567890123456.0"},
        {1e16, "1e16"},
        {1.5e16, "1.5e16"},
        {12345678901234567.0, "1.2345678901234568e16"},
        {1e17, "1e17"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
        {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
        {1e23, "1e23"},
        {9007199254740992.0, "9007199254740992.0"},
        {-25.5, "-25.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text(c.value), c.text);
    }
}

// The kinds of value that Ryū's test suite names as hard, by bit pattern, each with its text
// (checked against Python's shortest repr as well as the oracle below): significands that look
// like powers of five, the smallest and largest significand at an exponent shift, the edges of
// the subnormals, the largest double, 2^53 + 1 (which rounds to 2^53), and the 22-digit corner
// where 10^22, the largest power of ten a double holds exactly, meets its neighbour.
TEST(DoubleText, NamedHardCases) {
    const struct {
        const char* name;
        std::uint64_t bits;
        const char* text;
    } cases[] = {
        {"LooksLikePow5", 0x4830F0CF064DD592, "5.764607523034235e39"},
        {"LooksLikePow5Times2", 0x4840F0CF064DD592, "1.152921504606847e40"},
        {"LooksLikePow5Times4", 0x4850F0CF064DD592, "2.305843009213694e40"},
        {"MinShiftAtExponent4", 0x0040000000000000, "1.7800590868057611e-307"},
        {"MaxShiftAtExponent6", 0x006FFFFFFFFFFFFF, "1.4240472694446087e-306"},
        {"MinShiftAtExponent41", 0x0290000000000000, "2.446494580089078e-296"},
        {"MaxShiftAtExponent40", 0x028FFFFFFFFFFFFF, "2.4464945800890778e-296"},
        {"MinShiftAtExponent1077", 0x4350000000000000, "1.8014398509481984e16"},
        {"MaxShiftAtExponent1076", 0x434FFFFFFFFFFFFF, "1.8014398509481982e16"},
        {"MinShiftAtExponent307", 0x1330000000000000, "2.900835519859558e-216"},
        {"MaxShiftAtExponent306", 0x132FFFFFFFFFFFFF, "2.9008355198595575e-216"},
        {"ShiftAtExponent934", 0x3A6FA7161A4D6E0C, "3.196104012172126e-27"},
        {"SmallestSubnormal2ToMinus1074", 0x0000000000000001, "5e-324"},
        {"LargestSubnormal", 0x000FFFFFFFFFFFFF, "2.225073858507201e-308"},
        {"SmallestNormal", 0x0010000000000000, "2.2250738585072014e-308"},
        {"Largest", 0x7FEFFFFFFFFFFFFF, "1.7976931348623157e308"},
        {"TwoTo53Plus1RoundsTo2To53", 0x4340000000000000, "9007199254740992.0"},
        {"TenTo23", 0x44B52D02C7E14AF6, "1e23"},
        {"TenTo22", 0x4480F0CF064DD592, "1e22"},
        {"AfterTenTo22", 0x4480F0CF064DD593, "1.0000000000000002e22"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text(from_bits(c.bits)), c.text);
        EXPECT_EQ(text(-from_bits(c.bits)), std::string("-") + c.text);
        expect_matches_oracle(from_bits(c.bits));
    }
    EXPECT_EQ(9007199254740993.0, from_bits(0x4340000000000000));  // the literal as the compiler reads it
}

// Around the layout boundaries, the neighbours of each boundary value as well.
TEST(DoubleText, LayoutBoundariesMatchTheOracle) {
    for (double boundary : {1e-5, 1e-4, 1e16, 1e17, 1.0, 10.0, 1e15}) {
        double v = boundary;
        for (int step = 0; step < 50; ++step) v = std::nextafter(v, 0.0);
        for (int step = 0; step < 100; ++step) {
            expect_matches_oracle(v);
            v = std::nextafter(v, INFINITY);
        }
    }
    EXPECT_EQ(text(std::nextafter(1e16, 0.0)), "9999999999999998.0");
    EXPECT_EQ(text(std::nextafter(1e-5, 0.0)), "9.999999999999999e-6");
    EXPECT_EQ(text(std::nextafter(1e-5, 1.0)), "0.000010000000000000003");
}

// Powers of two have a lopsided rounding interval, where naive searches go wrong.
TEST(DoubleText, EveryPowerOfTwoMatchesTheOracle) {
    for (int exponent = -1074; exponent <= 1023; ++exponent) expect_matches_oracle(std::ldexp(1.0, exponent));
    EXPECT_EQ(text(std::ldexp(1.0, -1017)), "7.120236347223045e-307");
}

TEST(DoubleText, SubnormalsMatchTheOracle) {
    for (std::uint64_t bits = 1; bits < 5000; ++bits) expect_matches_oracle(from_bits(bits));
    for (std::uint64_t bits = 0x000FFFFFFFFFFFFFull; bits > 0x000FFFFFFFFFF000ull; --bits) {
        expect_matches_oracle(from_bits(bits));
    }
}

TEST(DoubleText, WholeNumbersMatchTheOracle) {
    for (double v = 1; v < 2e6; v += 1) expect_matches_oracle(v);
    for (int shift = 0; shift <= 63; ++shift) {
        expect_matches_oracle(std::ldexp(1.0, 53) - shift);
        expect_matches_oracle(std::ldexp(1.0, 53) + 2.0 * shift);
    }
}

TEST(DoubleText, AMillionRandomBitPatternsMatchTheOracle) {
    std::mt19937_64 random(20261216);
    for (int i = 0; i < 1000000; ++i) expect_matches_oracle(from_bits(random()));
}

// Text that reads back: the layout neither drops nor invents digits.
TEST(DoubleText, RandomValuesReadBackExactly) {
    std::mt19937_64 random(42);
    for (int i = 0; i < 100000; ++i) {
        const double v = from_bits(random());
        if (!std::isfinite(v)) continue;
        const std::string t = text(v);
        double back = 0;
        const auto result = std::from_chars(t.data(), t.data() + t.size(), back);
        ASSERT_EQ(result.ptr, t.data() + t.size()) << t;
        ASSERT_EQ(std::memcmp(&back, &v, sizeof v), 0) << t;
    }
}

}  // namespace
