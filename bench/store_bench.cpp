// The substitute's preference store on a large domain: 60,000 keys in about 1 MB, the value
// tessik reads stored last. A read parses the whole file; a set parses, rewrites and renames.
//
// build/dev/bench/store_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <string>

#include "apple/cf_owner.h"
#include "apple/substitute/control.h"

namespace {

constexpr int kKeys = 60000;

class LargeDomain {
public:
    LargeDomain() {
        char folder[] = "/tmp/store_bench.XXXXXX";
        folder_ = mkdtemp(folder);
        setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
        const std::string store = folder_ + "/cfpreferences";
        mkdir(store.c_str(), 0700);
        std::string text = "{";
        for (int i = 0; i < kKeys; ++i) text += "\"SomeKey" + std::to_string(i) + "\":" + std::to_string(i) + ",";
        text += "\"AppleFnUsageType\":2}";
        FILE* file = fopen(substitute::preference_file("com.apple.HIToolbox").c_str(), "w");
        fwrite(text.data(), 1, text.size(), file);
        fclose(file);
        bytes_ = text.size();
    }
    ~LargeDomain() {
        unlink(substitute::preference_file("com.apple.HIToolbox").c_str());
        unlink((substitute::preference_file("com.apple.HIToolbox") + ".lock").c_str());
        rmdir((folder_ + "/cfpreferences").c_str());
        rmdir(folder_.c_str());
        unsetenv("XDG_CONFIG_HOME");
    }
    size_t bytes() const { return bytes_; }

private:
    std::string folder_;
    size_t bytes_ = 0;
};

void ReadTheLastOf60000Keys(benchmark::State& state) {
    LargeDomain domain;
    for (auto _ : state) {
        benchmark::DoNotOptimize(substitute::stored_preference("com.apple.HIToolbox", "AppleFnUsageType"));
    }
    state.counters["file bytes"] = static_cast<double>(domain.bytes());
}
BENCHMARK(ReadTheLastOf60000Keys)->Unit(benchmark::kMillisecond);

void SetOneOf60000Keys(benchmark::State& state) {
    LargeDomain domain;
    const auto key = apple::create_cf_string("AppleFnUsageType");
    const auto name = apple::create_cf_string("com.apple.HIToolbox");
    std::int32_t value = 0;
    for (auto _ : state) {
        value ^= 1;
        const auto number = apple::adopt_cf(CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &value));
        CFPreferencesSetValue(key.get(), number.get(), name.get(), kCFPreferencesCurrentUser,
                              kCFPreferencesAnyHost);
    }
    state.counters["file bytes"] = static_cast<double>(domain.bytes());
}
BENCHMARK(SetOneOf60000Keys)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
