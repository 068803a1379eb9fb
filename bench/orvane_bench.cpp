// Run: build/dev/bench/orvane_bench (add --benchmark_repetitions=10 for medians).

#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "apple/substitute/control.h"
#include "x11/compound_text.h"
#include "orvane/common/platform_api.h"
#include "text/double_text.h"
#include "orvane/src/report.h"

namespace {

// Times the window query, the rendering of its report, the double formatter and the COMPOUND_TEXT
// decoder, each on input built ahead of the timed loop, so that setup stays out of the figures.
// The window query takes its list and frontmost process from state the benchmark sets first and
// resets after; the others hand their input straight to the function they time.
CFTypeRef number(std::int64_t v) { return substitute::make_number(kCFNumberSInt32Type, v); }
CFTypeRef real(double v) { return substitute::make_number(kCFNumberFloat64Type, 0, v); }

// 1,000 on-screen windows of other processes, the frontmost process's window last.
void BM_WalkThousandWindowsMatchLast(benchmark::State& state) {
    std::vector<CFTypeRef> windows;
    for (int i = 0; i < 1000; ++i) {
        // The first 999 windows get owners 1000 to 1998 and only the last gets 731, so no earlier
        // window can match.
        const bool last = i == 999;
        windows.push_back(substitute::make_dictionary(
            {{"kCGWindowOwnerPID", number(last ? 731 : 1000 + i)},
             {"kCGWindowBounds", substitute::make_dictionary({{"X", real(0)}, {"Y", real(0)},
                                                              {"Width", real(800)}, {"Height", real(600)}})},
             {"kCGWindowName", substitute::make_raw_string("window " + std::to_string(i))},
             {"kCGWindowOwnerName", substitute::make_raw_string("Application")},
             {"kCGWindowNumber", number(i)}}));
    }
    substitute::set_window_list(substitute::make_array(std::move(windows)));
    substitute::set_frontmost_process(731);
    for (auto _ : state) benchmark::DoNotOptimize(orvane::get_active_window());
    substitute::reset();
}
BENCHMARK(BM_WalkThousandWindowsMatchLast);

void BM_RenderSuccessLine(benchmark::State& state) {
    const orvane::FrontWindowInfo window{"notes.txt — Editor \"draft\"", "Editor", "4217", 731,
                                         {0, 25, 1280, 775.5}};
    for (auto _ : state) benchmark::DoNotOptimize(orvane::render_window_report(window));
}
BENCHMARK(BM_RenderSuccessLine);

std::vector<double> random_doubles() {
    // The seed is fixed, so both double benchmarks time the same values in the same order and
    // their results can be compared.
    std::mt19937_64 random(7);
    std::vector<double> values;
    while (values.size() < 4096) {
        const std::uint64_t bits = random();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        // Random bits spread the values over the whole range of exponents; an exponent field of
        // all ones, about one draw in 2048, is an infinity or a NaN and is drawn again.
        if (std::isfinite(v)) values.push_back(v);
    }
    return values;
}

void BM_DoubleTextRandom(benchmark::State& state) {
    const std::vector<double> values = random_doubles();
    std::string out;
    size_t i = 0;
    for (auto _ : state) {
        out.clear();
        // The mask wraps the index without a division, 4096 & 4095 being 0; it relies on the count
        // of values staying a power of two.
        text::append_double_text(out, values[i++ & 4095]);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_DoubleTextRandom);

void BM_ToCharsRandom(benchmark::State& state) {
    const std::vector<double> values = random_doubles();
    char buffer[64];
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::to_chars(buffer, buffer + sizeof buffer, values[i++ & 4095]).ptr);
    }
}
BENCHMARK(BM_ToCharsRandom);

// A title of 16 MiB, the name bound, in the shapes that cost a decoder most; bytes/s gives the
// time per MiB.
std::string sixteen_mib_of(std::string_view prefix, std::string_view unit) {
    // Only whole units are added, so no sequence is cut short at the end: the 15-byte extended
    // segment fits 1,118,481 times and stops one byte below 16,777,216.
    std::string text(prefix);
    while (text.size() + unit.size() <= (16u << 20)) text += unit;
    return text;
}

void BM_CompoundTextWorstShapes(benchmark::State& state) {
    const std::string shapes[] = {
        sixteen_mib_of("\x1B-C", "\xA5"),         // every byte refused (ISO 8859-3 has no 0xA5)
        sixteen_mib_of("\x1B$(B", "\x7E\x7E"),    // a two-byte set, every character refused
        sixteen_mib_of("\x1B$)B", "\xB0\xA1"),    // a two-byte set, every character taken
        sixteen_mib_of("", "\x1B-Ca\x1B-Lb"),      // an escape every other byte
        sixteen_mib_of("", "\x1B%/2\x80\x89" "big5-0\x02\xA4\x40"),               // extended segments, one character each
    };
    const std::string& text = shapes[state.range(0)];
    for (auto _ : state) benchmark::DoNotOptimize(x11::compound_text_to_utf8(text));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
// The range is the index into the array of shapes, unchecked there, so it has to change along with
// the number of shapes.
BENCHMARK(BM_CompoundTextWorstShapes)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
