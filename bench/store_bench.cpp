// The substitute's preference store on a large domain: 60,000 keys in about 1 MB, the value
// tessik reads stored last. A read parses the whole file; a set parses, rewrites and renames.
// And the store's lock: how long a set waits for a lock held past the bound before it gives
// up, and how soon after another writer lets go a waiting set has stored its value.
//
// And a store at the size bound, wide (millions of tiny members) and plain.
//
// build/dev/bench/store_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <string>

#include "apple/cf_owner.h"
#include "apple/substitute/control.h"

namespace {

constexpr int kKeys = 60000;

class LargeDomain {
public:
    explicit LargeDomain(int keys = kKeys) {
        char folder[] = "/tmp/store_bench.XXXXXX";
        folder_ = mkdtemp(folder);
        setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
        const std::string store = folder_ + "/cfpreferences";
        mkdir(store.c_str(), 0700);
        std::string text = "{";
        for (int i = 0; i < keys; ++i) text += "\"SomeKey" + std::to_string(i) + "\":" + std::to_string(i) + ",";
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

double monotonic_seconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void set_once(std::int32_t value) {
    const auto key = apple::create_cf_string("AppleFnUsageType");
    const auto name = apple::create_cf_string("com.apple.HIToolbox");
    const auto number = apple::adopt_cf(CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &value));
    CFPreferencesSetValue(key.get(), number.get(), name.get(), kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
}

// Another process takes the store's lock and says so; it lets go after hold_ms (never, when
// negative) and then writes the monotonic time it let go at.
struct Holder {
    pid_t pid = -1;
    int said = -1;
};
Holder hold_lock(int hold_ms) {
    const std::string lock = substitute::preference_file("com.apple.HIToolbox") + ".lock";
    int ends[2];
    if (pipe(ends) != 0) abort();
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(lock.c_str(), O_RDONLY | O_CREAT, 0600);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
        double at = 0;
        (void)!write(ends[1], &at, sizeof at);
        if (hold_ms < 0) for (;;) pause();
        const timespec hold{hold_ms / 1000, (hold_ms % 1000) * 1000000L};
        nanosleep(&hold, nullptr);
        at = monotonic_seconds();
        flock(fd, LOCK_UN);
        (void)!write(ends[1], &at, sizeof at);
        _exit(0);
    }
    close(ends[1]);
    double held;
    if (read(ends[0], &held, sizeof held) != sizeof held) abort();
    return {pid, ends[0]};
}

// A set under a lock that is never let go: the whole bound, then nothing stored.
void SetGivesUpOnALockHeldPastTheBound(benchmark::State& state) {
    LargeDomain domain(10);
    for (auto _ : state) {
        const Holder holder = hold_lock(-1);
        const double started = monotonic_seconds();
        set_once(0);
        state.SetIterationTime(monotonic_seconds() - started);
        kill(holder.pid, SIGKILL);
        waitpid(holder.pid, nullptr, 0);
        close(holder.said);
    }
}
BENCHMARK(SetGivesUpOnALockHeldPastTheBound)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// A set waiting for a lock that another writer lets go after 100 ms: from the moment it lets
// go to the moment the set has stored its value (a small domain: the store's own work is tens
// of microseconds, SetASmallDomainUncontended).
void LockHandOver(benchmark::State& state) {
    LargeDomain domain(10);
    for (auto _ : state) {
        const Holder holder = hold_lock(100);
        set_once(0);
        const double stored = monotonic_seconds();
        double let_go = 0;
        if (read(holder.said, &let_go, sizeof let_go) != sizeof let_go) abort();
        state.SetIterationTime(stored - let_go);
        waitpid(holder.pid, nullptr, 0);
        close(holder.said);
    }
}
BENCHMARK(LockHandOver)->UseManualTime()->Iterations(20)->Unit(benchmark::kMicrosecond);

void SetASmallDomainUncontended(benchmark::State& state) {
    LargeDomain domain(10);
    std::int32_t value = 0;
    for (auto _ : state) set_once(value ^= 1);
}
BENCHMARK(SetASmallDomainUncontended)->Unit(benchmark::kMicrosecond);

// A store at the size bound, 16 MiB: wide (3.3 million tiny members) or plain (a few members,
// one of them long). The wide one should cost a small multiple of the plain one, in time and
// in memory: "peak KiB" is a child's ru_maxrss for one read or one set.
std::string store_of_the_bound(bool wide) {
    std::string text = "{";
    if (wide) {
        for (unsigned i = 0; text.size() < (16u << 20) - 64; ++i) text += "\"" + std::to_string(i % 1000) + "\":0,";
    } else {
        text += "\"Pad\":\"" + std::string((16u << 20) - 64, 'p') + "\",";
    }
    text += "\"AppleFnUsageType\":2}";
    return text;
}

long peak_kib_of(void (*operation)()) {
    const pid_t child = fork();
    if (child == 0) {
        operation();
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    return usage.ru_maxrss;
}

void read_once() { benchmark::DoNotOptimize(substitute::stored_preference("com.apple.HIToolbox", "AppleFnUsageType")); }

void StoreAtTheBound(benchmark::State& state) {
    const bool wide = state.range(0) != 0, set = state.range(1) != 0;
    LargeDomain domain(0);
    const std::string file = substitute::preference_file("com.apple.HIToolbox");
    const std::string text = store_of_the_bound(wide);
    const auto write_store = [&] {
        FILE* out = fopen(file.c_str(), "w");
        fwrite(text.data(), 1, text.size(), out);
        fclose(out);
    };
    write_store();
    const long baseline = peak_kib_of([] {});
    const long peak = peak_kib_of(set ? +[] { set_once(0); } : +[] { read_once(); });
    std::int32_t value = 0;
    for (auto _ : state) {
        if (set) {
            value ^= 1;
            set_once(value);
        } else {
            read_once();
        }
    }
    state.counters["peak KiB"] = static_cast<double>(peak);
    state.counters["more than an empty run, KiB"] = static_cast<double>(peak - baseline);
    state.SetLabel(std::string(wide ? "wide" : "plain") + (set ? ", set" : ", read"));
}
BENCHMARK(StoreAtTheBound)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
