// The substitute stands in for CoreFoundation in every other test, so the results the programs
// rely on are pinned down here: number conversions, arrays whose elements come later, and the
// preference file store.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apple/cf_owner.h"
#include "apple/substitute/control.h"
#include "apple/substitute/objects.h"
#include "apple/substitute/store_json.h"
#include "runtime/deadline.h"
#include "runtime/descriptor.h"
#include "tests/support/counting_time.h"
#include "tests/support/temp_dir.h"

namespace {

using substitute::PrefValue;
using testing_support::CountingTime;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// The window source's list: its length at once, its elements loaded in order, a batch at a
// time and each once, and every element released whether it was read or not.
TEST(SubstituteArrays, ElementsThatComeLaterLoadInOrderOnceAndAreAllReleased) {
    const long live_before = substitute::live_objects();
    std::vector<std::size_t> batches_from;
    const auto loader = [&batches_from](std::size_t first) {
        batches_from.push_back(first);
        std::vector<CFTypeRef> batch;
        for (std::size_t i = first; i < first + 3; ++i) {
            // Every third element is missing; the last batch runs past the end.
            const auto value = static_cast<std::int64_t>(i);
            batch.push_back(i % 3 == 1 ? nullptr : substitute::make_number(kCFNumberSInt64Type, value));
        }
        return batch;
    };
    for (const CFIndex read_up_to : {-1, 4, 6}) {
        SCOPED_TRACE(read_up_to);
        batches_from.clear();
        const auto array =
            apple::adopt_cf(static_cast<CFArrayRef>(substitute::make_array_loading_later(7, loader)));
        EXPECT_EQ(CFArrayGetCount(array.get()), 7);
        for (int pass = 0; pass < 2; ++pass) {  // the second finds them all there
            for (CFIndex i = 0; i <= read_up_to; ++i) {
                const auto* element = static_cast<CFNumberRef>(CFArrayGetValueAtIndex(array.get(), i));
                std::int64_t value = -1;
                if (i % 3 == 1) {
                    EXPECT_EQ(element, nullptr);
                } else {
                    ASSERT_NE(element, nullptr);
                    EXPECT_TRUE(CFNumberGetValue(element, kCFNumberSInt64Type, &value));
                    EXPECT_EQ(value, i);
                }
            }
        }
        const std::vector<std::size_t> expected[] = {{}, {0, 3}, {0, 3, 6}};
        EXPECT_EQ(batches_from, expected[read_up_to < 0 ? 0 : read_up_to < 6 ? 1 : 2]);
    }
    EXPECT_EQ(substitute::live_objects(), live_before);
}

// Apple documents no answer for an integer that a double cannot hold exactly; the substitute
// calls it lossy (the programs never ask).
TEST(SubstituteNumbers, AnIntegerNoDoubleHoldsIsLossyAsADouble) {
    const std::int64_t big = std::numeric_limits<std::int64_t>::max();
    const auto huge = apple::adopt_cf(
        static_cast<CFNumberRef>(substitute::make_value(PrefValue::of_integer(big))));
    double back = 0;
    EXPECT_FALSE(CFNumberGetValue(huge.get(), kCFNumberFloat64Type, &back));
}
// Each test gets its own configuration folder; HOME and XDG_CONFIG_HOME point into it.
class PreferenceStore : public testing::Test {
protected:
    void SetUp() override {
        substitute::reset();
        if (const char* home = getenv("HOME")) saved_home_ = home;
        setenv("HOME", home_.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_CONFIG_HOME");
        if (saved_home_.empty()) {
            unsetenv("HOME");
        } else {
            setenv("HOME", saved_home_.c_str(), 1);
        }
    }

    std::string file() const { return config_.path() + "/cfpreferences/com.example.test.json"; }

    void set(const char* key, CFTypeRef value) {
        const auto k = apple::create_cf_string(key);
        CFPreferencesSetValue(k.get(), value, domain_.get(), kCFPreferencesCurrentUser,
                              kCFPreferencesAnyHost);
    }
    PrefValue read(const char* key, CFStringRef user = kCFPreferencesCurrentUser) {
        const auto k = apple::create_cf_string(key);
        const auto value = apple::adopt_cf(
            CFPreferencesCopyValue(k.get(), domain_.get(), user, kCFPreferencesAnyHost));
        return substitute::describe(value.get());
    }

    std::string saved_home_;
    TempDir home_;
    TempDir config_;
    apple::CfOwner<CFStringRef> domain_ = apple::create_cf_string("com.example.test");
};

// An absolute XDG_CONFIG_HOME, else an absolute HOME; a relative one of either is ignored.
TEST_F(PreferenceStore, LivesUnderAnAbsoluteXdgConfigHomeElseUnderAnAbsoluteHome) {
    const std::string config = config_.path(), home = home_.path();
    const struct {
        const char* xdg_config_home;  // nullptr: not set
        const char* home;
        std::string folder;  // "": no store at all
    } cases[] = {
        {config.c_str(), home.c_str(), config + "/cfpreferences"},
        {"relative/path", home.c_str(), home + "/.config/cfpreferences"},
        {nullptr, home.c_str(), home + "/.config/cfpreferences"},
        {"relative/config", "relative/home", ""},
        {nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.xdg_config_home ? c.xdg_config_home : "(unset)") + ", " + (c.home ? c.home : "(unset)"));
        c.xdg_config_home ? setenv("XDG_CONFIG_HOME", c.xdg_config_home, 1) : unsetenv("XDG_CONFIG_HOME");
        c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        EXPECT_EQ(substitute::preference_file("d"), c.folder.empty() ? "" : c.folder + "/d.json");
    }
}

TEST_F(PreferenceStore, ReadsEachJsonKindAsItsValueType) {
    write_file(config_.path() + "/cfpreferences", "");  // a file where the folder goes: no store
    EXPECT_EQ(read("anything"), PrefValue::absent());
    unlink((config_.path() + "/cfpreferences").c_str());
    mkdir((config_.path() + "/cfpreferences").c_str(), 0700);
    write_file(file(), R"({"int":-5,"big":9223372036854775807,"huge":18446744073709551615,)"
                       R"("real":1.5,"exp":1e2,"text":"0","yes":true,"none":null,"list":[1]})");
    const struct {
        const char* key;
        PrefValue expected;
    } cases[] = {
        {"int", PrefValue::of_integer(-5)},
        {"big", PrefValue::of_integer(INT64_MAX)},
        {"huge", PrefValue::other()},
        {"real", PrefValue::of_real(1.5)},
        {"exp", PrefValue::of_real(100.0)},
        {"text", PrefValue::of_text("0")},
        {"yes", PrefValue::of_truth(true)},
        {"none", PrefValue::other()},
        {"list", PrefValue::other()},
        {"missing", PrefValue::absent()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(read(c.key), c.expected);
    }
}

TEST_F(PreferenceStore, SetKeepsEveryOtherMemberAndReplacesTheFile) {
    mkdir((config_.path() + "/cfpreferences").c_str(), 0700);
    write_file(file(), R"({"keep":"x","nested":{"a":[1,2.5,"é"]},"n":1.5,"target":2,"t":false})");
    struct stat before;
    ASSERT_EQ(stat(file().c_str(), &before), 0);
    const auto value = apple::adopt_cf(substitute::make_value(PrefValue::of_integer(0)));
    set("target", value.get());
    struct stat after;
    ASSERT_EQ(stat(file().c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "written in place, not renamed over";
    set("added", value.get());
    EXPECT_EQ(read_file(file()),
              "{\"keep\":\"x\",\"nested\":{\"a\":[1,2.5,\"é\"]},\"n\":1.5,\"target\":0,"
              "\"t\":false,\"added\":0}\n");
    set("keep", nullptr);  // NULL removes the key
    EXPECT_EQ(substitute::stored_preference("com.example.test", "keep"), PrefValue::absent());
    for (const std::string& name : testing_support::list_folder(config_.path() + "/cfpreferences")) {
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name << " left behind";
    }
}

TEST_F(PreferenceStore, SetCreatesMissingFolders) {
    setenv("XDG_CONFIG_HOME", (config_.path() + "/not/yet").c_str(), 1);
    const auto value = apple::adopt_cf(substitute::make_value(PrefValue::of_integer(3)));
    set("k", value.get());
    EXPECT_EQ(substitute::stored_preference("com.example.test", "k"), PrefValue::of_integer(3));
}

TEST_F(PreferenceStore, NeverTouchesAFileItCannotParse) {
    mkdir((config_.path() + "/cfpreferences").c_str(), 0700);
    for (const std::string& unparsable : {std::string("{\"a\":1"), std::string("[1,2]"),
                                          std::string(""), std::string("\"text\"")}) {
        SCOPED_TRACE(unparsable);
        write_file(file(), unparsable);
        const auto value = apple::adopt_cf(substitute::make_value(PrefValue::of_integer(0)));
        set("a", value.get());
        EXPECT_EQ(read_file(file()), unparsable);
        EXPECT_EQ(read("a"), PrefValue::absent());
    }
}

TEST_F(PreferenceStore, EveryReadGoesToTheFile) {
    mkdir((config_.path() + "/cfpreferences").c_str(), 0700);
    write_file(file(), R"({"k":1})");
    EXPECT_EQ(read("k"), PrefValue::of_integer(1));
    write_file(file(), R"({"k":2})");
    EXPECT_EQ(read("k"), PrefValue::of_integer(2));
}

TEST_F(PreferenceStore, ScriptedReadsComeFirstThenTheStore) {
    substitute::script_preference_reads({PrefValue::of_text("scripted"), PrefValue::absent()});
    const auto key = apple::create_cf_string("k");
    const long live_before = substitute::live_objects();
    for (const bool expect_value : {true, false, false}) {
        const auto value = apple::adopt_cf(CFPreferencesCopyValue(
            key.get(), domain_.get(), kCFPreferencesCurrentUser, kCFPreferencesAnyHost));
        EXPECT_EQ(static_cast<bool>(value), expect_value);
    }
    EXPECT_EQ(substitute::preference_reads(), 3);
    EXPECT_EQ(substitute::live_objects(), live_before);
}

// Hostile store files: what another program may put at the store's path, or into it.
class HostileStore : public PreferenceStore {
protected:
    void SetUp() override {
        PreferenceStore::SetUp();
        mkdir((config_.path() + "/cfpreferences").c_str(), 0700);
    }
    void set_zero(const char* key = "AppleFnUsageType") {
        const auto zero = apple::adopt_cf(substitute::make_value(PrefValue::of_integer(0)));
        set(key, zero.get());
    }
};

TEST_F(HostileStore, DeepNestingIsUnparsableAndNeverChangedNotACrash) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string text = "{\"Deep\":" + deep + ",\"AppleFnUsageType\":0}";
    write_file(file(), text);
    EXPECT_EQ(read("AppleFnUsageType"), PrefValue::absent());
    set_zero();
    EXPECT_EQ(read_file(file()), text);

    const int bound = substitute::kMaxDepth;
    const auto nested = [](int depth) {
        return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
    };
    write_file(file(), "{\"Deep\":" + nested(bound) + ",\"AppleFnUsageType\":0}");
    EXPECT_EQ(read("AppleFnUsageType"), PrefValue::of_integer(0)) << "the bound itself is fine";
    write_file(file(), "{\"Deep\":" + nested(bound + 1) + ",\"AppleFnUsageType\":0}");
    EXPECT_EQ(read("AppleFnUsageType"), PrefValue::absent());
}

TEST_F(HostileStore, OnlyARegularFileOfASaneSizeIsReadAndNothingBlocks) {
    ASSERT_EQ(mkfifo(file().c_str(), 0600), 0);  // a read that opened it blocking would hang
    EXPECT_EQ(read("AppleFnUsageType"), PrefValue::absent());
    set_zero();
    struct stat status;
    ASSERT_EQ(lstat(file().c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    unlink(file().c_str());

    ASSERT_EQ(symlink("/dev/zero", file().c_str()), 0);
    EXPECT_EQ(read("AppleFnUsageType"), PrefValue::absent());
    set_zero();
    unlink(file().c_str());

    // Parsable but one byte over the bound (spaces may follow the object): nothing read or
    // written. A sparse file of gigabytes would be refused the same way, before any read.
    const std::string member = "{\"AppleFnUsageType\":0}";
    write_file(file(), member + std::string(substitute::kMaxStoreBytes + 1 - member.size(), ' '));
    EXPECT_EQ(read("AppleFnUsageType"), PrefValue::absent());
    set_zero("Other");
    ASSERT_EQ(stat(file().c_str(), &status), 0);
    EXPECT_EQ(status.st_size, static_cast<off_t>(substitute::kMaxStoreBytes) + 1);
}

// Our temporary files are ".<store>.XXXXXX.substitute-tmp". Only a stale one of ours goes:
// that form, a regular file of our own, and old. A link in that form leads nowhere we write.
TEST_F(HostileStore, SweepRemovesOnlyOurOwnStaleTemporariesAndFollowsNoLink) {
    const std::string folder = config_.path() + "/cfpreferences/";
    TempDir elsewhere;
    const std::string victim = elsewhere.file("victim");
    write_file(victim, "keep me");
    ASSERT_EQ(symlink(victim.c_str(), (folder + ".com.example.test.json.linkd1.substitute-tmp").c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), (file() + ".tmp").c_str()), 0);  // a name one might fix on
    const std::string stale = folder + ".com.example.test.json.stale1.substitute-tmp";
    write_file(stale, "left by a killed run");
    const timeval long_ago[2] = {{time(nullptr) - 600, 0}, {time(nullptr) - 600, 0}};
    ASSERT_EQ(utimes(stale.c_str(), long_ago), 0);
    const std::vector<std::string> kept = {
        ".com.example.test.json.fresh1.substitute-tmp",   // a live writer's, for all we know
        "com.example.test.json.tmp.backup",               // the user's own files
        ".com.example.test.json.stale1.substitute-tmp.bak", "com.example.test.json.tmp.4242"};
    for (const std::string& name : kept) {
        write_file(folder + name, "mine");
        if (name.find("fresh") == std::string::npos) {
            ASSERT_EQ(utimes((folder + name).c_str(), long_ago), 0);
        }
    }
    set_zero();
    EXPECT_EQ(read_file(victim), "keep me");
    EXPECT_EQ(read("AppleFnUsageType"), PrefValue::of_integer(0));
    EXPECT_NE(access(stale.c_str(), F_OK), 0) << "the stale temporary file was left";
    for (const std::string& name : kept) {
        EXPECT_EQ(read_file(folder + name), "mine") << name;
    }
    for (const std::string& name : testing_support::list_folder(folder)) {
        EXPECT_TRUE(name == "com.example.test.json" || name == "com.example.test.json.lock" ||
                    name.find("linkd1") != std::string::npos || name == "com.example.test.json.tmp" ||
                    std::find(kept.begin(), kept.end(), name) != kept.end())
            << name << " left behind";
    }
}

// The sweep once removed every "<store>.tmp.*" beside the real file: with the store a link
// into the user's dotfiles, their "keyboard.json.tmp.backup" went with the next run.
TEST_F(HostileStore, SweepNeverRemovesTheUsersFilesBesideALinkedStore) {
    TempDir dotfiles;
    write_file(dotfiles.file("keyboard.json"), "{\"Kept\":1}");
    write_file(dotfiles.file("keyboard.json.tmp.backup"), "the user's backup");
    const timeval long_ago[2] = {{time(nullptr) - 600, 0}, {time(nullptr) - 600, 0}};
    ASSERT_EQ(utimes(dotfiles.file("keyboard.json.tmp.backup").c_str(), long_ago), 0);
    ASSERT_EQ(symlink(dotfiles.file("keyboard.json").c_str(), file().c_str()), 0);
    set_zero();
    EXPECT_EQ(read_file(dotfiles.file("keyboard.json.tmp.backup")), "the user's backup");
    EXPECT_EQ(read_file(dotfiles.file("keyboard.json")), "{\"Kept\":1,\"AppleFnUsageType\":0}\n");
}

// Each link once took a lock of its own name, so two writers through two links to one store
// wrote at once (and one's sweep removed the other's temporary file): the lock is the real
// file's, however it is reached.
TEST_F(HostileStore, EveryLinkToOneStoreTakesTheRealFilesLock) {
    TempDir dotfiles;
    const std::string real = dotfiles.file("keyboard.json");
    write_file(real, "{\"AppleFnUsageType\":2}");
    ASSERT_EQ(symlink(real.c_str(), file().c_str()), 0);
    runtime::Descriptor holder(open((real + ".lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(flock(holder.get(), LOCK_EX), 0);
    set_zero();
    EXPECT_EQ(read_file(real), "{\"AppleFnUsageType\":2}") << "written without the real file's lock";
    holder.reset();
    set_zero();
    EXPECT_EQ(read_file(real), "{\"AppleFnUsageType\":0}\n");
}

// Reals were written by a printf and strtod loop, whose text depends on the C locale and, at
// powers of two, is one digit too long: the store writes the runtime's shortest text.
TEST_F(HostileStore, RealsAreWrittenInTheShortestLocaleFreeText) {
    const struct {
        double value;
        const char* text;
    } cases[] = {{std::ldexp(1.0, -1017), "7.120236347223045e-307"},
                 {0.1 + 0.2, "0.30000000000000004"},
                 {1e23, "1e23"},
                 {5e-324, "5e-324"},
                 {-25.0, "-25.0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto value = apple::adopt_cf(substitute::make_value(PrefValue::of_real(c.value)));
        set("Real", value.get());
        EXPECT_EQ(read_file(file()), std::string("{\"Real\":") + c.text + "}\n");
        EXPECT_EQ(read("Real"), PrefValue::of_real(c.value));
    }
}

TEST_F(HostileStore, RewriteKeepsEveryOtherMembersExactText) {
    const std::string others =
        "\"Below\":-9223372036854775809,\"Above\":18446744073709551616,\"Real\":1.50,"
        "\"Exp\":1E2,\"Escaped\":\"\\u00e9\\n\",\"Spaced\":{ \"a\" : [ 1 , 2 ] }";
    write_file(file(), "{" + others + ",\"AppleFnUsageType\":2}");
    set_zero();
    EXPECT_EQ(read_file(file()), "{" + others + ",\"AppleFnUsageType\":0}\n");
    EXPECT_EQ(read("Below"), PrefValue::other());
    EXPECT_EQ(read("Escaped"), PrefValue::of_text("\u00e9\n"));
}

TEST_F(HostileStore, AnythingAfterTheObjectMakesItUnparsable) {
    for (const std::string& text : {std::string("{\"A\":1}\0{\"B\":2}", 15), std::string("{\"A\":1} x"),
                                    std::string("{\"A\":1}{}")}) {
        SCOPED_TRACE(testing::PrintToString(text));
        write_file(file(), text);
        EXPECT_EQ(read("A"), PrefValue::absent());
        set_zero("A");
        EXPECT_EQ(read_file(file()), text);
    }
}

TEST_F(HostileStore, LinkedStoreIsUpdatedWhereItLivesAndKeepsItsMode) {
    TempDir elsewhere;
    const std::string real = elsewhere.file("real.json");
    write_file(real, "{\"Kept\":1}");
    ASSERT_EQ(chmod(real.c_str(), 0644), 0);
    ASSERT_EQ(symlink(real.c_str(), file().c_str()), 0);
    set_zero();
    struct stat status;
    ASSERT_EQ(lstat(file().c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode)) << "the link was replaced by a file";
    EXPECT_EQ(read_file(real), "{\"Kept\":1,\"AppleFnUsageType\":0}\n");
    ASSERT_EQ(stat(real.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
}

// A writer stopped while it holds the lock: the set gives up and stores nothing.
TEST_F(HostileStore, AHeldLockIsWaitedForBoundedlyAndThenNothingIsStored) {
    write_file(file(), "{\"AppleFnUsageType\":2}");
    runtime::Descriptor holder(open((file() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(flock(holder.get(), LOCK_EX), 0);
    set_zero();
    EXPECT_EQ(read("AppleFnUsageType"), PrefValue::of_integer(2));
    holder.reset();
    set_zero();
    EXPECT_EQ(read("AppleFnUsageType"), PrefValue::of_integer(0));
}

// A lock another writer holds is tried again after pauses that start at 1 ms and double up to
// 8 ms, so that a writer letting go hands it on within 8 ms; the last pause ends at the two
// seconds' bound, not past it, and then nothing is stored.
TEST_F(HostileStore, LockPausesDoubleFromOneToEightMsAndEndAtTheBound) {
    write_file(file(), "{\"AppleFnUsageType\":2}");
    runtime::Descriptor holder(open((file() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(flock(holder.get(), LOCK_EX), 0);
    const CountingTime time;
    substitute::script_lock_time(&time);
    set_zero();
    substitute::script_lock_time(nullptr);
    EXPECT_EQ(read("AppleFnUsageType"), PrefValue::of_integer(2));
    // 1 + 2 + 4, then 249 of 8, then the 1 ms left of 2,000.
    std::vector<long long> expected = {1000, 2000, 4000};
    expected.insert(expected.end(), 249, 8000);
    expected.push_back(1000);
    EXPECT_EQ(time.pauses, expected);
}

// A rival that makes the lock file between our finding it missing and making it ourselves is
// another writer, not a failure: the set pauses once, opens the rival's file and stores.
TEST_F(HostileStore, ARivalMakingTheLockFirstIsWaitedForNotGivenUpOn) {
    write_file(file(), "{\"AppleFnUsageType\":2}");
    const std::string lock = file() + ".lock";
    int rivals = 0;
    substitute::script_lock_rival([&] {
        ++rivals;
        runtime::Descriptor made(open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        ASSERT_GE(made.get(), 0);
    });
    const CountingTime time;
    substitute::script_lock_time(&time);
    set_zero();
    substitute::script_lock_time(nullptr);
    substitute::script_lock_rival(nullptr);
    EXPECT_EQ(rivals, 1);
    EXPECT_EQ(time.pauses, std::vector<long long>{1000});
    EXPECT_EQ(read("AppleFnUsageType"), PrefValue::of_integer(0));
}

void callers_handler(int) {}

// In a child: a process that blocked SIGALRM and has a handler and a timer of its own sets a
// value under a lock held past the bound. 0 when nothing was stored and its handler, mask and
// timer are as it set them: the wait is bounded by a deadline, not by signals.
int held_lock_wait_in_a_hostile_process(const std::string& file, const std::function<void()>& set) {
    // Should the wait never end, this ends the child instead of the test run.
    timer_t safety;
    sigevent on_safety{};
    on_safety.sigev_notify = SIGEV_SIGNAL;
    on_safety.sigev_signo = SIGUSR1;
    const itimerspec ten_seconds{{0, 0}, {10, 0}};
    if (timer_create(CLOCK_MONOTONIC, &on_safety, &safety) != 0 ||
        timer_settime(safety, 0, &ten_seconds, nullptr) != 0) {
        return 2;
    }
    int held[2];
    if (pipe(held) != 0) return 2;
    const pid_t other = fork();  // a writer that holds the lock and never lets go
    if (other == 0) {
        const int lock = open((file + ".lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
        if (lock < 0 || flock(lock, LOCK_EX) != 0) _exit(1);
        (void)!write(held[1], "y", 1);
        for (;;) pause();
    }
    char said = 0;
    if (read(held[0], &said, 1) != 1) return 2;
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    sigprocmask(SIG_BLOCK, &alarm, nullptr);
    struct sigaction callers {};
    callers.sa_handler = callers_handler;
    sigaction(SIGALRM, &callers, nullptr);
    const itimerval callers_timer{{0, 0}, {100, 0}};
    setitimer(ITIMER_REAL, &callers_timer, nullptr);
    set();
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    struct sigaction handler;
    sigaction(SIGALRM, nullptr, &handler);
    sigset_t mask;
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    itimerval left;
    getitimer(ITIMER_REAL, &left);
    const bool untouched = handler.sa_handler == callers_handler && sigismember(&mask, SIGALRM) == 1 &&
                           left.it_value.tv_sec >= 90 && left.it_value.tv_sec <= 100 &&
                           left.it_interval.tv_sec == 0 && left.it_interval.tv_usec == 0;
    const bool stored_nothing = read_file(file) == "{\"AppleFnUsageType\":2}";
    return untouched && stored_nothing ? 0 : 1;
}

TEST_F(HostileStore, AHeldLockIsWaitedForWithoutTouchingTheHostsSignalsOrTimers) {
    write_file(file(), "{\"AppleFnUsageType\":2}");
    EXPECT_EXIT(_exit(held_lock_wait_in_a_hostile_process(file(), [this] { set_zero(); })),
                testing::ExitedWithCode(0), "");
}

// Every escape the JSON grammar allows, in a key and in a value: read as what it stands for,
// and a set of that key and value reads back the same.
TEST_F(PreferenceStore, EveryJsonEscapeInKeysAndValuesBothWays) {
    mkdir((config_.path() + "/cfpreferences").c_str(), 0700);
    const struct {
        const char* name;
        std::string written;  // a key's or value's text in the file, quotes left out
        std::string meant;    // what it stands for
    } cases[] = {
        {"quote and backslash", R"(q\"k\\)", "q\"k\\"},
        {"solidus, escaped and not", R"(a\/b/c)", "a/b/c"},
        {"the short escapes", R"(\b\f\n\r\t)", "\b\f\n\r\t"},
        {"control bytes by number", R"(\u0001\u001F\u007f)", "\x01\x1F\x7F"},
        {"non-ASCII, raw and by number", "\xC3\xA9 \\u2713", "\xC3\xA9 \xE2\x9C\x93"},
        {"a surrogate pair", R"(\ud834\uDD1E)", "\xF0\x9D\x84\x9E"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(file(), "{\"" + c.written + "\":\"" + c.written + "\"}");
        EXPECT_EQ(read(c.meant.c_str()), PrefValue::of_text(c.meant));
        const auto value = apple::adopt_cf(substitute::make_value(PrefValue::of_text(c.meant + "!")));
        set(c.meant.c_str(), value.get());
        EXPECT_EQ(read(c.meant.c_str()), PrefValue::of_text(c.meant + "!"));
        EXPECT_EQ(substitute::stored_preference("com.example.test", c.meant), PrefValue::of_text(c.meant + "!"));
    }
    // A lone surrogate stands for nothing, nor does a high one before an escape that is not a
    // low one: the file is unparsable, so unread and untouched.
    for (const std::string lone : {R"({"k":"\ud800"})", R"({"k":"\udc00"})", R"({"\ud800x":1})", R"({"k":"\ud800\u0041"})"}) {
        SCOPED_TRACE(lone);
        write_file(file(), lone);
        EXPECT_EQ(read("k"), PrefValue::absent());
        const auto value = apple::adopt_cf(substitute::make_value(PrefValue::of_integer(0)));
        set("k", value.get());
        EXPECT_EQ(read_file(file()), lone);
    }
}

// A key written twice reads as its last member, as JSON readers go; a set leaves one member,
// where the first stood.
TEST_F(PreferenceStore, DuplicateKeysReadAsTheLastAndASetLeavesOne) {
    mkdir((config_.path() + "/cfpreferences").c_str(), 0700);
    write_file(file(), R"({"k":1,"x":0,"k":2})");
    EXPECT_EQ(read("k"), PrefValue::of_integer(2));
    const auto three = apple::adopt_cf(substitute::make_value(PrefValue::of_integer(3)));
    set("k", three.get());
    EXPECT_EQ(read_file(file()), "{\"k\":3,\"x\":0}\n");
}

// A domain is a file name in the store's folder: one that would name a path elsewhere, or no
// file, is no domain at all, read or set.
TEST_F(PreferenceStore, DomainNamesThatLeaveTheFolderAreRefused) {
    const auto key = apple::create_cf_string("k");
    const auto value = apple::adopt_cf(substitute::make_value(PrefValue::of_integer(1)));
    for (const char* name : {"../escape", "a/b", "..", ".", "", "/abs"}) {
        SCOPED_TRACE(name);
        const auto domain = apple::create_cf_string(name);
        CFPreferencesSetValue(key.get(), value.get(), domain.get(), kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
        EXPECT_FALSE(apple::adopt_cf(CFPreferencesCopyValue(key.get(), domain.get(), kCFPreferencesCurrentUser,
                                                            kCFPreferencesAnyHost)));
    }
    EXPECT_EQ(testing_support::list_folder(config_.path()).size(), 0u) << "something was written";
}

// Only the current user's any-host values are kept here; another user or a given host is no
// store of ours, read or set.
TEST_F(PreferenceStore, OtherUsersAndHostsAreNoneOfOurs) {
    const auto value = apple::adopt_cf(substitute::make_value(PrefValue::of_integer(1)));
    const auto someone = apple::create_cf_string("someone");
    const auto host = apple::create_cf_string("host.example");
    const auto key = apple::create_cf_string("k");
    for (const auto& [user, on] : {std::pair{someone.get(), kCFPreferencesAnyHost},
                                   std::pair{kCFPreferencesCurrentUser, host.get()}}) {
        CFPreferencesSetValue(key.get(), value.get(), domain_.get(), user, on);
        EXPECT_FALSE(apple::adopt_cf(CFPreferencesCopyValue(key.get(), domain_.get(), user, on)));
    }
    EXPECT_EQ(testing_support::list_folder(config_.path()).size(), 0u) << "something was written";
}

// What may stand where the lock goes: a link is never followed (nothing made where it points),
// and nothing is ever made outside the store's folder.
TEST_F(HostileStore, LockThatIsALinkADirectoryOrAnothersFileIsNeverFollowed) {
    TempDir elsewhere;
    const std::string lock = file() + ".lock";
    write_file(file(), "{\"AppleFnUsageType\":2}");
    for (const bool dangling : {true, false}) {
        SCOPED_TRACE(dangling ? "a dangling link" : "a link to a file elsewhere");
        const std::string target = elsewhere.file(dangling ? "made-through-the-link" : "somebody's file");
        if (!dangling) write_file(target, "not a lock");
        ASSERT_EQ(symlink(target.c_str(), lock.c_str()), 0);
        set_zero();
        EXPECT_EQ(read("AppleFnUsageType"), PrefValue::of_integer(2)) << "set through a link";
        EXPECT_EQ(access(target.c_str(), F_OK), dangling ? -1 : 0);
        unlink(lock.c_str());
    }

    ASSERT_EQ(mkdir(lock.c_str(), 0700), 0);  // a directory locks as well as a file
    set_zero();
    EXPECT_EQ(read("AppleFnUsageType"), PrefValue::of_integer(0));
    rmdir(lock.c_str());

    write_file(lock, "");
    if (geteuid() == 0) {
        ASSERT_EQ(chown(lock.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod(lock.c_str(), 0600), 0);
    }
    write_file(file(), "{\"AppleFnUsageType\":2}");
    set_zero();
    struct stat status;
    ASSERT_EQ(lstat(lock.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(testing_support::list_folder(elsewhere.path()).size(), 1u) << "only somebody's file";
}

// A write cut short (here by a file-size limit) leaves the old store byte for byte and no
// temporary file behind.
TEST_F(HostileStore, WriteCutShortLeavesTheOldStoreAndNoTemporaryFile) {
    const std::string old = "{\"AppleFnUsageType\":2,\"Pad\":\"" + std::string(8192, 'p') + "\"}";
    write_file(file(), old);
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        set_zero();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(read_file(file()), old);
    for (const std::string& name : testing_support::list_folder(config_.path() + "/cfpreferences")) {
        EXPECT_TRUE(name == "com.example.test.json" || name == "com.example.test.json.lock") << name << " left behind";
    }
}


}  // namespace
