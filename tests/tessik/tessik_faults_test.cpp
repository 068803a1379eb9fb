// tessik under faults: readers gone, signal storms in the sleeps and in the child wait (with
// the child stopped and continued), racing writers on one store, what a hostile host hands
// down, and valgrind's memcheck.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <sstream>
#include <string>
#include <nlohmann/json.hpp>
#include <thread>

#include <gtest/gtest.h>

#include "apple/cf_owner.h"
#include "runtime/child_process.h"
#include "runtime/descriptor.h"
#include "apple/substitute/store_json.h"
#include "tessik/src/preferences.h"
#include "tests/support/signal_storm.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"
#include "tests/tessik/expected_lines.h"
#include "tests/tessik/program_run.h"

namespace {

using testing_support::read_file;
using testing_support::write_file;

using tessik_tests::tessik_run;

class TessikFaults : public testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_OWN_PROCESS_TABLE(std::nullopt);
        testing_support::make_folder(config_.path() + "/cfpreferences");
    }
    std::string store_file() const { return config_.path() + "/cfpreferences/com.apple.HIToolbox.json"; }
    testing_support::ProgramRun tessik() const {
        testing_support::ProgramRun run = tessik_run();
        run.env = {"HOME=" + config_.path(), "XDG_CONFIG_HOME=" + config_.path(), "PATH=/usr/bin:/bin"};
        return run;
    }
    testing_support::TempDir config_;
};

using testing_support::SignalStorm;

double monotonic_seconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

TEST_F(TessikFaults, EitherReaderGoneIsFatal) {
    for (const bool stdout_gone : {true, false}) {
        SCOPED_TRACE(stdout_gone ? "stdout" : "stderr");
        write_file(store_file(), "{\"AppleFnUsageType\":0}");
        auto run = tessik();
        run.close_stdout_reader = stdout_gone;
        run.close_stderr_reader = !stdout_gone;
        const auto result = testing_support::run_built_program(run);
        EXPECT_EQ(result.exit_code(), 101);
        EXPECT_EQ(result.out, "");
        if (stdout_gone) {
            EXPECT_TRUE(result.err.ends_with("\nfailed printing to stdout: Broken pipe (os error 32)\n"));
        }
    }
}

TEST(SystemSleeper, SleepsTheWholeTimeThroughASignalStorm) {
    tessik::SystemSleeper sleeper;
    const double start = monotonic_seconds();
    {
        SignalStorm storm;
        sleeper.sleep_ms(300);
    }
    // A lower bound only: cut short, the sleep would end far earlier.
    EXPECT_GE(monotonic_seconds() - start, 0.3);
}

TEST(RunChild, DrainsAndWaitsThroughASignalStorm) {
    // Never reads its input, floods both pipes, closes them and goes on a while, so that the
    // wait blocks under the storm too; meanwhile it is stopped and continued, which is no end,
    // and then dies by a signal of its own.
    const char* argv[] = {"/bin/sh", "-c",
                          "head -c 8388608 /dev/zero; head -c 8388608 /dev/zero >&2; "
                          "exec >&- 2>&-; (sleep 0.2; kill -CONT $$) & kill -STOP $$; "
                          "sleep 0.1; kill -TERM $$",
                          nullptr};
    runtime::ChildOutcome outcome;
    {
        SignalStorm storm;
        outcome = runtime::run_child(argv);
    }
    EXPECT_EQ(outcome.os_error, 0);
    EXPECT_EQ(runtime::status_text(outcome.wait_status),
              "signal: " + std::to_string(SIGTERM) + " (SIGTERM)");
}

// Two other programs setting keys of the same domain through the same substitute (this test
// binary, see test_main), two tessik runs at a time, and a reader that must always find an
// object: nothing anyone wrote may be lost.
TEST_F(TessikFaults, RacingWritersLoseNothing) {
    write_file(store_file(), "{\"AppleFnUsageType\":2,\"Kept\":\"from before\"}");
    std::atomic<bool> racing{true};
    std::atomic<int> torn_reads{0};
    std::thread reader([&] {
        while (racing) {
            const std::string bytes = read_file(store_file());
            if (!nlohmann::json::parse(bytes, nullptr, false).is_object()) ++torn_reads;
        }
    });
    const auto setter = [&](const char* prefix) {
        testing_support::ProgramRun run;
        run.argv = {testing_support::self_path()};
        run.env = {"HELPERS_TEST_ROLE=set-keys", "XDG_CONFIG_HOME=" + config_.path(),
                   "HELPERS_TEST_KEYS=300", std::string("HELPERS_TEST_KEY_PREFIX=") + prefix};
        return run;
    };
    std::thread other_program([&] { testing_support::run_built_program(setter("racer")); });
    std::thread third_program([&] { testing_support::run_built_program(setter("rival")); });
    for (int round = 0; round < 12; ++round) {
        std::thread second([&] { testing_support::run_built_program(tessik()); });
        const auto first = testing_support::run_built_program(tessik());
        second.join();
        EXPECT_EQ(first.exit_code(), 0);
    }
    other_program.join();
    third_program.join();
    racing = false;
    reader.join();
    EXPECT_EQ(torn_reads, 0);
    const auto stored = nlohmann::json::parse(read_file(store_file()));
    EXPECT_EQ(stored["AppleFnUsageType"], 0);
    EXPECT_EQ(stored["Kept"], "from before");
    int lost = 0;
    for (const char* prefix : {"racer-", "rival-"}) {
        for (int key = 0; key < 300; ++key) lost += stored[prefix + std::to_string(key)] != key;
    }
    EXPECT_EQ(lost, 0) << "members set by other programs were lost";
}

// What a host hands down. Each test is named after what it once did to tessik.

// tessik copied into a folder of `user`'s own, for a run as that user: the build folder may be
// out of that user's reach (a checkout in a 0700 folder).
std::string tessik_for(uid_t user, const std::string& folder) {
    const std::string copy = folder + "/tessik";
    testing_support::write_file(copy, read_file(TESSIK_PROGRAM));
    if (chmod(copy.c_str(), 0755) != 0 || chown(folder.c_str(), user, static_cast<gid_t>(user)) != 0) return {};
    return copy;
}

const std::string kAlreadyZeroLine =
    "{\"success\":true,\"previous_value\":0,\"changed\":false,\"needs_restart\":false}\n";
const std::string kWrittenLine =
    "{\"success\":true,\"previous_value\":1,\"changed\":true,\"needs_restart\":true}\n";

// A blocked SIGALRM survives exec (a host spawning from a thread with signals blocked), and so
// does an ignored one: once the lock wait's bound rested on SIGALRM, and with it blocked tessik
// waited for a held lock for good.
TEST_F(TessikFaults, BlockedOrIgnoredSigalrmStillBoundsTheLockWait) {
    write_file(store_file(), "{\"AppleFnUsageType\":2}");
    runtime::Descriptor holder(open((store_file() + ".lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(flock(holder.get(), LOCK_EX), 0);
    for (const bool blocked : {true, false}) {
        SCOPED_TRACE(blocked ? "blocked" : "ignored");
        auto run = tessik();
        (blocked ? run.blocked_signals : run.ignored_signals) = {SIGALRM};
        run.while_running = testing_support::kill_after(20);
        const auto result = testing_support::run_built_program(run);
        EXPECT_EQ(result.exit_code(), 0) << "signal " << result.signal();
        EXPECT_EQ(result.out, tessik_tests::kVerificationFailedLine);
    }
}

// The real killall ends every process named cfprefsd that it can see: once a test's run ended
// whatever cfprefsd the machine ran. One outside the run's own process table stays.
TEST_F(TessikFaults, KillallReachesNothingOutsideItsProcessTable) {
    testing_support::TempDir dir;
    const pid_t daemon = tessik_tests::start_named_cfprefsd(dir.path());  // outside the run's table
    ASSERT_NE(daemon, 0);
    write_file(store_file(), "{\"AppleFnUsageType\":1}");
    const auto result = testing_support::run_built_program(tessik());
    int status = 0;
    const pid_t ended = waitpid(daemon, &status, WNOHANG);
    kill(daemon, SIGKILL);
    if (ended == 0) waitpid(daemon, &status, 0);
    EXPECT_EQ(ended, 0) << "killall ended a process outside the run";
    EXPECT_EQ(result.out, kWrittenLine);
    EXPECT_NE(result.err.find(tessik_tests::kKillallFoundNone), std::string::npos) << result.err;
}

// With SIGCHLD ignored the kernel reaped killall itself, and tessik reported "No child
// processes" though killall had run.
TEST_F(TessikFaults, IgnoredSigchldStillGivesKillallsOwnStatus) {
    if (access("/usr/bin/killall", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/killall (psmisc)";
    write_file(store_file(), "{\"AppleFnUsageType\":1}");
    auto run = tessik();
    run.ignored_signals = {SIGCHLD};
    const auto result = testing_support::run_built_program(run);
    EXPECT_EQ(result.out, kWrittenLine);
    // Its process table holds no cfprefsd, so killall ends with 1: its own status, not a
    // failure to wait.
    EXPECT_NE(result.err.find(tessik_tests::kKillallFoundNone), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("Failed to kill"), std::string::npos) << result.err;
}

// A strict umask once left the lock file read-only (every later run stored nothing) or the
// store's folders unusable: one without the owner's bits left them d---------, which a user
// cannot even open (root can, and so hid it). What tessik creates gets the owner's access
// whatever the umask.
// A store at the 16 MiB bound made of 3.3 million tiny members took 20 s and 523 MB to set,
// where one of a few long members took well under a second: every member was kept in a list
// of 64 bytes each, and copied again for the rewrite. Members are now read and rewritten in one
// pass over the text, so the wide store costs about what the plain one does.
TEST_F(TessikFaults, WideStoreCostsWhatAPlainOneDoes) {
    long peak[2] = {0, 0};
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "3.3 million tiny members" : "one long member");
        std::string text = "{";
        if (wide) {
            for (unsigned i = 0; text.size() < (16u << 20) - 64; ++i) text += "\"" + std::to_string(i % 1000) + "\":0,";
        } else {
            text += "\"Pad\":\"" + std::string((16u << 20) - 64, 'p') + "\",";
        }
        text += "\"AppleFnUsageType\":1}";
        write_file(store_file(), text);
        text = std::string();
        const auto result = testing_support::run_built_program(tessik());
        EXPECT_EQ(result.out, kWrittenLine);
        peak[wide] = result.peak_kib;
    }
    EXPECT_LT(peak[1], 2 * peak[0]) << "KiB at the peak, wide against plain";
}

TEST_F(TessikFaults, StrictUmaskLeavesTheStoreUsableForLaterRuns) {
    const passwd* nobody = getpwnam("nobody");
    if (geteuid() == 0 && nobody == nullptr) GTEST_SKIP() << "as root, a user named nobody is needed";
    const std::optional<uid_t> user = geteuid() == 0 ? std::optional<uid_t>(nobody->pw_uid) : std::nullopt;
    SKIP_WITHOUT_OWN_PROCESS_TABLE(user);
    const auto give_to_user = [&](const std::string& path) {
        if (user) {
            ASSERT_EQ(chown(path.c_str(), *user, static_cast<gid_t>(*user)), 0) << path;
        }
    };
    for (const mode_t mask : {mode_t{0222}, mode_t{0277}, mode_t{0477}, mode_t{0777}}) {
        SCOPED_TRACE(mask);
        testing_support::TempDir home, programs;
        give_to_user(home.path());
        auto run = tessik();
        run.env = {"HOME=" + home.path(), "XDG_CONFIG_HOME=" + home.path() + "/config", "PATH=/usr/bin:/bin"};
        run.umask = mask;
        run.user = user;
        if (user) run.argv = {tessik_for(*user, programs.path())};
        const auto first = testing_support::run_built_program(run);
        EXPECT_EQ(first.out.find("\"success\":true"), 1u) << first.out << first.err;
        for (const std::string made : {"/config", "/config/cfpreferences"}) {
            struct stat folder;
            ASSERT_EQ(stat((home.path() + made).c_str(), &folder), 0) << made;
            EXPECT_EQ(folder.st_mode & 07777, 0700u) << made;
        }
        const std::string store = home.path() + "/config/cfpreferences/com.apple.HIToolbox.json";
        write_file(store, "{\"AppleFnUsageType\":1}");
        give_to_user(store);
        run.umask = 022;
        const auto later = testing_support::run_built_program(run);
        EXPECT_EQ(later.out, kWrittenLine) << later.err;
    }
    // A read-only lock file that an earlier version left under such a umask serves all the same
    // (for a user: root writes a read-only file anyway).
    auto run = tessik();
    run.user = user;
    write_file(store_file(), "{\"AppleFnUsageType\":1}");
    write_file(store_file() + ".lock", "");
    ASSERT_EQ(chmod((store_file() + ".lock").c_str(), 0400), 0);
    testing_support::TempDir programs;
    if (run.user) {
        for (const std::string& path : {config_.path(), config_.path() + "/cfpreferences", store_file(), store_file() + ".lock"}) {
            ASSERT_EQ(chown(path.c_str(), *run.user, static_cast<gid_t>(*run.user)), 0) << path;
        }
        run.argv = {tessik_for(*run.user, programs.path())};
    }
    EXPECT_EQ(testing_support::run_built_program(run).out, kWrittenLine);
}

// The store's file rules, run as root and as an ordinary user, each as the owner of HOME: what
// the sweep before a write may take (only a stale regular temporary file of our name form and
// our own), what a rewrite keeps of the file (owner, group, mode; a file whose owner cannot be
// kept is left as it was), and what it makes durable: the new file before its rename, then its
// folder (seen through strace).
TEST(StoreFiles, SweepAndRewriteKeepTheRules) {
    const passwd* nobody = getpwnam("nobody");
    if (geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root and a user named nobody";
    const bool traced = access("/usr/bin/strace", X_OK) == 0;
    const uid_t other_uid = nobody->pw_uid;
    for (const uid_t runner : {uid_t{0}, other_uid}) {
        SCOPED_TRACE(runner == 0 ? "run as root" : "run as nobody");
        SKIP_WITHOUT_OWN_PROCESS_TABLE(runner == 0 ? std::nullopt : std::optional<uid_t>(runner));
        const uid_t stranger = runner == 0 ? other_uid : 0;
        const auto own = [](const std::string& path, uid_t user) {
            ASSERT_EQ(lchown(path.c_str(), user, static_cast<gid_t>(user)), 0) << path;
        };
        const timeval long_ago[2] = {{time(nullptr) - 600, 0}, {time(nullptr) - 600, 0}};
        const std::string ours_form = ".com.apple.HIToolbox.json.";
        enum Kind { Regular, Link, Folder };
        const struct {
            const char* what;
            std::string name;
            Kind kind;
            bool runners, old, may_go;
        } sweep[] = {
            {"ours, stale", ours_form + "abc123.substitute-tmp", Regular, true, true, true},
            {"ours, fresh (a live writer's)", ours_form + "abc124.substitute-tmp", Regular, true, false, false},
            {"another user's, stale", ours_form + "abc125.substitute-tmp", Regular, false, true, false},
            {"a link in our form", ours_form + "abc126.substitute-tmp", Link, true, true, false},
            {"a folder in our form", ours_form + "abc127.substitute-tmp", Folder, true, true, false},
            {"name one letter long", ours_form + "abc12.substitute-tmp", Regular, true, true, false},
            {"no leading dot", "com.apple.HIToolbox.json.abc128.substitute-tmp", Regular, true, true, false},
            {"another suffix", ours_form + "abc129.substitute-tmp.bak", Regular, true, true, false},
        };
        const struct {
            const char* what;
            bool runners;
            mode_t mode;
            bool rewritten;
        } rewrite[] = {
            {"the runner's file, 0640", true, 0640, true},
            {"another user's file, 0604", false, 0604, runner == 0},  // a user cannot keep its owner
        };
        for (const auto& file_case : rewrite) {
            SCOPED_TRACE(file_case.what);
            testing_support::TempDir home, programs, logs;
            own(home.path(), runner);
            const std::string folder = home.path() + "/.config/cfpreferences";
            testing_support::make_folder(home.path() + "/.config");
            testing_support::make_folder(folder);
            own(home.path() + "/.config", runner);
            own(folder, runner);
            for (const auto& c : sweep) {
                const std::string path = folder + "/" + c.name;
                if (c.kind == Link) {
                    ASSERT_EQ(symlink(logs.file("elsewhere").c_str(), path.c_str()), 0);
                } else if (c.kind == Folder) {
                    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
                } else {
                    write_file(path, "left");
                }
                own(path, c.runners ? runner : stranger);
                if (c.old) {
                    ASSERT_EQ(lutimes(path.c_str(), long_ago), 0) << path;
                }
            }
            const std::string store = folder + "/com.apple.HIToolbox.json";
            write_file(store, "{\"AppleFnUsageType\":1}");
            own(store, file_case.runners ? runner : stranger);
            ASSERT_EQ(chmod(store.c_str(), file_case.mode), 0);
            struct stat before;
            ASSERT_EQ(stat(store.c_str(), &before), 0);

            auto run = tessik_run();
            run.env = {"HOME=" + home.path(), "PATH=/usr/bin:/bin"};
            if (runner != 0) {
                run.user = runner;
                run.argv = {tessik_for(runner, programs.path())};
                ASSERT_EQ(chown(logs.path().c_str(), runner, static_cast<gid_t>(runner)), 0);
            }
            const std::string trace = logs.file("trace");
            if (traced) {
                run.argv.insert(run.argv.begin(), {"/usr/bin/strace", "-f", "-qq", "-y", "-o", trace, "-e",
                                                   "trace=fsync,fdatasync,rename,renameat,renameat2"});
            }
            const auto result = testing_support::run_built_program(run);
            EXPECT_EQ(result.exited(), true) << result.err;

            for (const auto& c : sweep) {
                struct stat status;
                EXPECT_EQ(lstat((folder + "/" + c.name).c_str(), &status) != 0, c.may_go) << c.what;
            }
            struct stat after;
            ASSERT_EQ(stat(store.c_str(), &after), 0);
            EXPECT_EQ(read_file(store) == "{\"AppleFnUsageType\":0}\n", file_case.rewritten) << read_file(store);
            EXPECT_EQ(after.st_uid, before.st_uid);
            EXPECT_EQ(after.st_gid, before.st_gid);
            EXPECT_EQ(after.st_mode & 07777, file_case.mode);
            if (!traced || !file_case.rewritten) continue;
            // The new file written out, renamed over the store, then the folder written out.
            const std::string log = read_file(trace);
            const std::size_t file_synced = log.find(".substitute-tmp>) = 0");
            const std::size_t renamed = log.find("rename", file_synced == std::string::npos ? 0 : file_synced);
            const std::size_t folder_synced = log.find("fsync(", renamed == std::string::npos ? 0 : renamed);
            EXPECT_NE(file_synced, std::string::npos) << log;
            EXPECT_NE(renamed, std::string::npos) << log;
            ASSERT_NE(folder_synced, std::string::npos) << log;
            EXPECT_EQ(log.compare(log.find('<', folder_synced), folder.size() + 3, "<" + folder + ">)"), 0) << log;
        }
    }
}

// Buffers of 64 KiB on the stack crashed tessik under a 64 KiB stack limit; so did a store
// nested to the reader's bound, read recursively, beside 44 KiB of environment on that stack.
TEST_F(TessikFaults, SmallStackLimitRunsTheWholeWritePath) {
    const std::string nested = std::string(substitute::kMaxDepth - 1, '[') + std::string(substitute::kMaxDepth - 1, ']');
    const struct {
        const char* name;
        std::string store;
        std::size_t environment_bytes;
    } cases[] = {
        {"a plain store", "{\"AppleFnUsageType\":1}", 0},
        {"a store nested to the bound", "{\"Deep\":" + nested + ",\"AppleFnUsageType\":1}", 44 * 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(store_file(), c.store);
        auto run = tessik();
        run.stack_limit = 64 * 1024;
        if (c.environment_bytes > 0) run.env.push_back("FILLER=" + std::string(c.environment_bytes, 'f'));
        const auto result = testing_support::run_built_program(run);
        EXPECT_EQ(result.signal(), 0);
        EXPECT_EQ(result.out, kWrittenLine);
    }
}

// Standard output open only for reading failed with EBADF, which was taken for "not open":
// status 0 and no line at all. Only a descriptor that is not open swallows its bytes.
TEST_F(TessikFaults, StdoutOpenOnlyForReadingIsFatal) {
    write_file(store_file(), "{\"AppleFnUsageType\":0}");
    auto run = tessik();
    run.stdout_read_only = true;
    const auto result = testing_support::run_built_program(run);
    EXPECT_EQ(result.exit_code(), 101);
    EXPECT_TRUE(result.err.ends_with("\nfailed printing to stdout: Bad file descriptor (os error 9)\n")) << result.err;
}

// A lease on the lock file held its blocking open for the lease-break time (45 s), before the
// two-second bound was even armed: the open is inside the bound and never blocks.
TEST_F(TessikFaults, LeaseOnTheLockFileIsWaitedForOnlyWithinTheBound) {
    write_file(store_file(), "{\"AppleFnUsageType\":2}");
    const std::string lock = store_file() + ".lock";
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    const pid_t holder = fork();
    if (holder == 0) {  // takes a write lease and keeps it, deaf to the break notice
        signal(SIGIO, SIG_IGN);
        const int fd = open(lock.c_str(), O_RDWR | O_CREAT, 0600);
        const char taken = fd >= 0 && fcntl(fd, F_SETLEASE, F_WRLCK) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &taken, 1);
        for (;;) pause();
    }
    close(ready[1]);
    char taken = 'n';
    (void)!read(ready[0], &taken, 1);
    close(ready[0]);
    if (taken != 'y') {
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
        GTEST_SKIP() << "no lease could be taken here";
    }
    auto run = tessik();
    run.while_running = testing_support::kill_after(20);
    const auto result = testing_support::run_built_program(run);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(result.exit_code(), 0) << "signal " << result.signal();
    EXPECT_EQ(result.out, tessik_tests::kVerificationFailedLine);
}

// Run as root with a user's HOME, tessik once made that user's store root-owned 0600 (and its
// lock and folder root's): the user's next run stored nothing, their other keys unreadable.
TEST(TessikAsRoot, KeepsTheUsersStoreTheUsers) {
    const passwd* nobody = getpwnam("nobody");
    if (geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root and a user named nobody";
    const uid_t user = nobody->pw_uid;
    const gid_t group = static_cast<gid_t>(user);  // what the run as that user takes
    SKIP_WITHOUT_OWN_PROCESS_TABLE(std::nullopt);
    SKIP_WITHOUT_OWN_PROCESS_TABLE(user);
    testing_support::TempDir home;
    ASSERT_EQ(chown(home.path().c_str(), user, group), 0);
    const std::string folder = home.path() + "/.config/cfpreferences";
    const std::string store = folder + "/com.apple.HIToolbox.json";
    testing_support::ProgramRun run = tessik_run();
    run.env = {"HOME=" + home.path(), "PATH=/usr/bin:/bin"};
    const auto owned_by_user = [&](const std::string& path) {
        struct stat status;
        return stat(path.c_str(), &status) == 0 && status.st_uid == user && status.st_gid == group;
    };

    // Nothing there yet: the folders, the lock and the store are made for the user.
    EXPECT_EQ(testing_support::run_built_program(run).out.find("\"success\":true"), 1u);
    for (const std::string& path : {home.path() + "/.config", folder, store + ".lock", store}) {
        EXPECT_TRUE(owned_by_user(path)) << path;
    }
    // The user's own store, with a mode of their choosing and another key: kept as it was.
    write_file(store, "{\"AppleFnUsageType\":2,\"Other\":\"kept\"}");
    ASSERT_EQ(chown(store.c_str(), user, group), 0);
    ASSERT_EQ(chmod(store.c_str(), 0640), 0);
    EXPECT_EQ(testing_support::run_built_program(run).out.find("\"success\":true"), 1u);
    struct stat status;
    ASSERT_EQ(stat(store.c_str(), &status), 0);
    EXPECT_TRUE(owned_by_user(store));
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(read_file(store), "{\"AppleFnUsageType\":0,\"Other\":\"kept\"}\n");

    // The user's next run writes as it should.
    write_file(store, "{\"AppleFnUsageType\":1,\"Other\":\"kept\"}");
    testing_support::TempDir programs;
    run.argv = {tessik_for(user, programs.path())};
    run.user = user;
    const auto as_user = testing_support::run_built_program(run);
    EXPECT_EQ(as_user.out, kWrittenLine) << as_user.err;
}

// Root running with a user's HOME rewrote a root-owned file the user had linked the store to,
// and made the store and its lock in a root-only folder the user had linked the store's folder
// to, and reported success. A root run on a user's behalf does only what that user could do;
// the user's own run through the same links is refused by the system as before.
TEST(TessikAsRoot, DoesOnlyWhatTheUserCould) {
    const passwd* nobody = getpwnam("nobody");
    if (geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root and a user named nobody";
    const uid_t user = nobody->pw_uid;
    SKIP_WITHOUT_OWN_PROCESS_TABLE(std::nullopt);
    SKIP_WITHOUT_OWN_PROCESS_TABLE(user);
    const std::string root_file_text = "{\"AppleFnUsageType\":1,\"RootOnly\":true}";
    const struct {
        const char* name;
        bool link_the_folder;  // else the store file
    } cases[] = {{"the store linked to a root-owned file", false}, {"the folder linked to a root-only folder", true}};
    for (const auto& c : cases) {
        for (const bool as_root : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (as_root ? ", run as root" : ", run as the user"));
            testing_support::TempDir home, roots;
            ASSERT_EQ(chown(home.path().c_str(), user, user), 0);
            ASSERT_EQ(chmod(roots.path().c_str(), c.link_the_folder ? 0700 : 0755), 0);
            const std::string config = home.path() + "/.config";
            const std::string root_file = roots.file("system.json");
            write_file(root_file, root_file_text);
            ASSERT_EQ(chmod(root_file.c_str(), 0644), 0);
            ASSERT_EQ(mkdir(config.c_str(), 0700), 0);
            if (c.link_the_folder) {
                ASSERT_EQ(symlink(roots.path().c_str(), (config + "/cfpreferences").c_str()), 0);
            } else {
                ASSERT_EQ(mkdir((config + "/cfpreferences").c_str(), 0700), 0);
                ASSERT_EQ(symlink(root_file.c_str(), (config + "/cfpreferences/com.apple.HIToolbox.json").c_str()), 0);
                ASSERT_EQ(lchown((config + "/cfpreferences").c_str(), user, user), 0);
                ASSERT_EQ(lchown((config + "/cfpreferences/com.apple.HIToolbox.json").c_str(), user, user), 0);
            }
            ASSERT_EQ(lchown(config.c_str(), user, user), 0);
            if (c.link_the_folder) {
                ASSERT_EQ(lchown((config + "/cfpreferences").c_str(), user, user), 0);
            }

            testing_support::ProgramRun run = tessik_run();
            run.env = {"HOME=" + home.path(), "PATH=/usr/bin:/bin"};
            testing_support::TempDir programs;
            if (!as_root) {
                run.argv = {tessik_for(user, programs.path())};
                run.user = user;
            }
            const auto result = testing_support::run_built_program(run);
            EXPECT_EQ(result.out.find("{\"success\":false,"), 0u) << result.out;
            EXPECT_EQ(read_file(root_file), root_file_text);
            std::vector<std::string> left = testing_support::list_folder(roots.path());
            EXPECT_EQ(left, std::vector<std::string>{"system.json"}) << "nothing made beside it";
        }
    }
}

// This process's Uid, Gid (real, effective, saved, file-system) and Groups lines.
std::string ids_of_this_process() {
    std::string ids;
    std::istringstream status(read_file("/proc/self/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Uid:") || line.starts_with("Gid:") || line.starts_with("Groups:")) ids += line + "\n";
    }
    return ids;
}

// In a child, with `env` set (an empty value: unset) and, when `user` is given, as that user (all
// ids; no groups but `groups`):
// sets AppleFnUsageType to 0, then reads it back. The status: 0 when the read found nothing,
// else the value read + 1, or 100 when the value could not be read at all; 104 or 105 when
// the set or the read left the process with other ids or groups than it had.
int set_and_read_in_a_child(const std::vector<std::pair<std::string, std::string>>& env, std::optional<uid_t> user,
                            bool keep_dac_override = false, const std::vector<gid_t>& groups = {}) {
    const pid_t child = fork();
    if (child == 0) {
        if (keep_dac_override && prctl(PR_SET_KEEPCAPS, 1) != 0) _exit(102);
        for (const auto& [name, value] : env) {
            if (value.empty()) {
                unsetenv(name.c_str());
            } else {
                setenv(name.c_str(), value.c_str(), 1);
            }
        }
        if (user && (setgroups(groups.size(), groups.data()) != 0 || setgid(*user) != 0 || setuid(*user) != 0)) {
            _exit(101);
        }
        if (keep_dac_override) {  // the power to pass file permissions, and no other
            __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
            __user_cap_data_struct data[2]{};
            data[0].effective = data[0].permitted = 1u << CAP_DAC_OVERRIDE;
            if (syscall(SYS_capset, &header, data) != 0) _exit(103);
        }
        const auto key = apple::create_cf_string("AppleFnUsageType");
        const auto domain = apple::create_cf_string("com.apple.HIToolbox");
        // The ids, as the kernel shows them (the file-system ids among them) and the groups:
        // each store operation must give back whatever it took.
        const std::string ids = ids_of_this_process();
        tessik::write_preference_value(key.get(), domain.get(), 0);
        if (ids_of_this_process() != ids) _exit(104);
        const std::optional<std::int32_t> read = tessik::read_preference_value(key.get(), domain.get());
        if (ids_of_this_process() != ids) _exit(105);
        _exit(!read ? 0 : *read >= 0 && *read < 99 ? *read + 1 : 100);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Root run on a user's behalf, through paths the user controls (links, folders) into files and
// folders only root may reach: the root-only file was rewritten and its lock made beside it,
// the store made in a root-only folder, its value read. The walk to the store works as the
// user from the first step the user owns, and refuses a later step that is not theirs; run as
// root or as the user, the outcome is the same. The user's own links in their own tree work.
TEST(TessikAsRoot, NeverStepsFromAUsersPathIntoAnothers) {
    const passwd* nobody = getpwnam("nobody");
    if (geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root and a user named nobody";
    const uid_t user = nobody->pw_uid;
    const std::string root_text = "{\"AppleFnUsageType\":1}";
    enum Way {
        StoreLinkedFromRootsConfig,
        ConfigLinkedFromRootsHome,
        ConfigTheUsersLinkToRoots,
        StoreLinkedToAFileTheUserMayRead,
        AnothersFolderInTheUsersTree,
        UsersOwnLinks
    };
    const struct {
        const char* name;
        Way way;
    } cases[] = {
        {"XDG_CONFIG_HOME root's, its cfpreferences the user's, the store a link to a root-only file",
         StoreLinkedFromRootsConfig},
        {"HOME root's, its .config a link into the user's tree, the store a link to a root-only file",
         ConfigLinkedFromRootsHome},
        {"XDG_CONFIG_HOME the user's link to a root-only folder", ConfigTheUsersLinkToRoots},
        // The user may read it, so they read it; root, on their behalf, refuses the step.
        {"the store the user's link to a root file the user may read", StoreLinkedToAFileTheUserMayRead},
        // The user may write in it; root, on their behalf, refuses the step into another's.
        {"a folder of another user's in the user's tree", AnothersFolderInTheUsersTree},
        {"the user's own links, to folders of their own", UsersOwnLinks},
    };
    const auto own = [&](const std::string& path) { ASSERT_EQ(lchown(path.c_str(), user, user), 0) << path; };
    for (const auto& c : cases) {
        for (const bool as_root : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (as_root ? ", run as root" : ", run as the user"));
            testing_support::TempDir roots, theirs, base;
            ASSERT_EQ(chmod(roots.path().c_str(), c.way == StoreLinkedToAFileTheUserMayRead ? 0755 : 0700), 0);
            ASSERT_EQ(chmod(base.path().c_str(), 0755), 0);
            own(theirs.path());
            const std::string root_file = roots.file("system.json");
            write_file(root_file, root_text);
            ASSERT_EQ(chmod(root_file.c_str(), 0644), 0);
            std::vector<std::pair<std::string, std::string>> env;
            std::string made;  // where the store must end up; empty: nowhere
            // The user's cfpreferences in `config`, its store the user's link to the root file.
            const auto store_linked_to_the_root_file = [&](const std::string& config) {
                testing_support::make_folder(config + "/cfpreferences");
                own(config + "/cfpreferences");
                const std::string link = config + "/cfpreferences/com.apple.HIToolbox.json";
                ASSERT_EQ(symlink(root_file.c_str(), link.c_str()), 0);
                own(link);
            };
            if (c.way == StoreLinkedFromRootsConfig) {
                store_linked_to_the_root_file(base.path());
                env = {{"XDG_CONFIG_HOME", base.path()}, {"HOME", theirs.path()}};
            } else if (c.way == ConfigLinkedFromRootsHome) {
                store_linked_to_the_root_file(theirs.path());
                ASSERT_EQ(symlink(theirs.path().c_str(), (base.path() + "/.config").c_str()), 0);  // root's link
                env = {{"HOME", base.path()}, {"XDG_CONFIG_HOME", ""}};
            } else if (c.way == ConfigTheUsersLinkToRoots) {
                const std::string link = theirs.file("config");
                ASSERT_EQ(symlink(roots.path().c_str(), link.c_str()), 0);
                own(link);
                env = {{"XDG_CONFIG_HOME", link}, {"HOME", theirs.path()}};
            } else if (c.way == AnothersFolderInTheUsersTree) {
                testing_support::make_folder(theirs.path() + "/.config");
                ASSERT_EQ(chown((theirs.path() + "/.config").c_str(), 12345, 12345), 0);
                ASSERT_EQ(chmod((theirs.path() + "/.config").c_str(), 0755), 0);
                testing_support::make_folder(theirs.path() + "/.config/cfpreferences");
                own(theirs.path() + "/.config/cfpreferences");
                env = {{"HOME", theirs.path()}, {"XDG_CONFIG_HOME", ""}};
                if (!as_root) made = theirs.path() + "/.config/cfpreferences/com.apple.HIToolbox.json";
            } else if (c.way == StoreLinkedToAFileTheUserMayRead) {
                store_linked_to_the_root_file(theirs.path());
                env = {{"XDG_CONFIG_HOME", theirs.path()}, {"HOME", theirs.path()}};
            } else {
                testing_support::make_folder(theirs.path() + "/dotfiles");
                testing_support::make_folder(theirs.path() + "/dotfiles/preferences");
                own(theirs.path() + "/dotfiles");
                own(theirs.path() + "/dotfiles/preferences");
                testing_support::make_folder(theirs.path() + "/.config");
                own(theirs.path() + "/.config");
                const std::string link = theirs.path() + "/.config/cfpreferences";
                ASSERT_EQ(symlink((theirs.path() + "/dotfiles/preferences").c_str(), link.c_str()), 0);
                own(link);
                env = {{"HOME", theirs.path()}, {"XDG_CONFIG_HOME", ""}};
                made = theirs.path() + "/dotfiles/preferences/com.apple.HIToolbox.json";
            }
            const int status = set_and_read_in_a_child(env, as_root ? std::nullopt : std::optional<uid_t>(user));
            EXPECT_EQ(read_file(root_file), root_text);
            EXPECT_EQ(testing_support::list_folder(roots.path()), std::vector<std::string>{"system.json"})
                << "nothing made beside it";
            if (made.empty()) {
                const bool user_may_read = c.way == StoreLinkedToAFileTheUserMayRead && !as_root;
                EXPECT_EQ(status, user_may_read ? 2 : 0) << "nothing read through the user's path";
                continue;
            }
            EXPECT_EQ(status, 1) << "0 read back";
            struct stat store;
            ASSERT_EQ(stat(made.c_str(), &store), 0);
            EXPECT_EQ(store.st_uid, user);
        }
    }
}

// A user's store in another group of theirs (a shared one, say): a rewrite by the user must
// keep that group, not give the file their primary one.
TEST(StoreFiles, RewriteKeepsAnotherGroupOfTheUsersOwn) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to make a user of two groups";
    const uid_t user = 12345;
    const gid_t primary = 12345, shared = 23456;
    testing_support::TempDir home;
    ASSERT_EQ(chown(home.path().c_str(), user, primary), 0);
    const std::string folder = home.path() + "/cfpreferences";
    testing_support::make_folder(folder);
    ASSERT_EQ(chown(folder.c_str(), user, primary), 0);
    const std::string store = folder + "/com.apple.HIToolbox.json";
    write_file(store, "{\"AppleFnUsageType\":1}");
    ASSERT_EQ(chown(store.c_str(), user, shared), 0);
    ASSERT_EQ(chmod(store.c_str(), 0640), 0);
    EXPECT_EQ(set_and_read_in_a_child({{"XDG_CONFIG_HOME", home.path()}}, user, false, {primary, shared}), 1);
    EXPECT_EQ(read_file(store), "{\"AppleFnUsageType\":0}\n");
    struct stat after;
    ASSERT_EQ(stat(store.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, user);
    EXPECT_EQ(after.st_gid, shared) << "the group of the user's own, kept";
    EXPECT_EQ(after.st_mode & 07777, 0640u);
}

// A user flipping the link that is their XDG_CONFIG_HOME between a folder of theirs and one
// only root may write, while root runs on their behalf: whose the tree was got decided once,
// through the link, so now and then a run took root's folder for its own and rewrote the store
// there. Each step is opened by itself and checked, so however the link changes, it never is.
TEST(TessikAsRoot, LinkFlippedDuringTheRunsNeverLeadsRootAstray) {
    const passwd* nobody = getpwnam("nobody");
    if (geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root and a user named nobody";
    const uid_t user = nobody->pw_uid;
    testing_support::TempDir roots, theirs;
    ASSERT_EQ(chmod(roots.path().c_str(), 0755), 0);
    ASSERT_EQ(chown(theirs.path().c_str(), user, user), 0);
    const std::string root_text = "{\"AppleFnUsageType\":1}";
    testing_support::make_folder(roots.path() + "/cfpreferences");
    const std::string root_file = roots.path() + "/cfpreferences/com.apple.HIToolbox.json";
    write_file(root_file, root_text);
    ASSERT_EQ(chmod(root_file.c_str(), 0644), 0);
    const std::string mine = theirs.path() + "/mine";
    testing_support::make_folder(mine);
    ASSERT_EQ(chown(mine.c_str(), user, user), 0);
    const std::string link = theirs.path() + "/config";
    const pid_t flipper = fork();
    if (flipper == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0) _exit(1);
        const std::string next = theirs.path() + "/next";
        for (unsigned long flips = 0;; ++flips) {
            unlink(next.c_str());
            if (symlink((flips % 2 != 0 ? roots.path() : mine).c_str(), next.c_str()) != 0) _exit(1);
            rename(next.c_str(), link.c_str());
        }
    }
    int stored = 0;
    for (int run = 0; run < 300; ++run) {
        if (set_and_read_in_a_child({{"XDG_CONFIG_HOME", link}, {"HOME", theirs.path()}}, std::nullopt) == 1) ++stored;
    }
    kill(flipper, SIGKILL);
    waitpid(flipper, nullptr, 0);
    EXPECT_EQ(read_file(root_file), root_text);
    EXPECT_EQ(testing_support::list_folder(roots.path() + "/cfpreferences"), std::vector<std::string>{"com.apple.HIToolbox.json"});
    EXPECT_GT(stored, 0) << "some runs stored in the user's own folder";
}

// A process of uid 65534 holding CAP_DAC_OVERRIDE (ambient, say) never took a user's ids: it
// followed its own HOME's link into a root-only folder and made the store there. It works as
// the user whose tree it steps into, without that power; one whose ids it cannot take (another
// user's HOME, and no CAP_SETUID) gets no file work at all.
TEST(TessikAsRoot, PowerToPassPermissionsIsNeverUsedOnAUsersPath) {
    const passwd* nobody = getpwnam("nobody");
    if (geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root and a user named nobody";
    const uid_t user = nobody->pw_uid;
    enum Home { LinkedIntoRoots, OwnStoreUnreadable, AnotherUsers };
    const struct {
        const char* name;
        Home home;
    } cases[] = {
        {"its own HOME, linked into a root-only folder", LinkedIntoRoots},
        {"its own HOME, its store of mode 0000, which it may not read", OwnStoreUnreadable},
        {"another user's HOME", AnotherUsers},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir roots, home;
        ASSERT_EQ(chmod(roots.path().c_str(), 0700), 0);
        const uid_t owner = c.home == AnotherUsers ? 12345 : user;
        ASSERT_EQ(chown(home.path().c_str(), owner, owner), 0);
        if (c.home != AnotherUsers) {
            testing_support::make_folder(home.path() + "/.config");
            ASSERT_EQ(chown((home.path() + "/.config").c_str(), user, user), 0);
        }
        const std::string folder = home.path() + "/.config/cfpreferences";
        if (c.home == LinkedIntoRoots) {
            ASSERT_EQ(symlink(roots.path().c_str(), folder.c_str()), 0);
            ASSERT_EQ(lchown(folder.c_str(), user, user), 0);
        } else if (c.home == OwnStoreUnreadable) {
            testing_support::make_folder(folder);
            ASSERT_EQ(chown(folder.c_str(), user, user), 0);
            const std::string store = folder + "/com.apple.HIToolbox.json";
            write_file(store, "{\"AppleFnUsageType\":1}");
            ASSERT_EQ(chown(store.c_str(), user, user), 0);
            ASSERT_EQ(chmod(store.c_str(), 0), 0);
        }
        const int status = set_and_read_in_a_child({{"HOME", home.path()}, {"XDG_CONFIG_HOME", ""}}, user, true);
        EXPECT_EQ(status, 0) << "nothing read";
        EXPECT_EQ(testing_support::list_folder(roots.path()), std::vector<std::string>{});
        if (c.home == AnotherUsers) {
            EXPECT_EQ(testing_support::list_folder(home.path()), std::vector<std::string>{}) << "nothing made";
        }
    }
}

// Root run for a user the system has no entry for, whose HOME took the group adm from a
// setgid parent: the run took adm's rights, and made the store in a folder of adm's 0770 the
// user could not write. Such a user gets the overflow group alone, never the folder's, and
// what the run makes for them is in that group.
TEST(TessikAsRoot, UserWithoutAnEntryGetsNoGroupOfTheFolders) {
    const uid_t user = 12345;
    const gid_t folder_group = 4;  // adm on Debian: a group user 12345 is not in
    if (geteuid() != 0 || getpwuid(user) != nullptr) GTEST_SKIP() << "needs root, and no user 12345";
    testing_support::TempDir home;
    ASSERT_EQ(chown(home.path().c_str(), user, folder_group), 0);
    ASSERT_EQ(chmod(home.path().c_str(), 02770), 0);
    const std::string config = home.path() + "/.config";
    ASSERT_EQ(mkdir(config.c_str(), 0770), 0);
    ASSERT_EQ(chown(config.c_str(), 0, folder_group), 0);
    ASSERT_EQ(chmod(config.c_str(), 0770), 0);
    testing_support::ProgramRun run = tessik_run();
    run.env = {"HOME=" + home.path(), "PATH=/usr/bin:/bin"};
    const auto result = testing_support::run_built_program(run);
    EXPECT_EQ(result.out.find("{\"success\":false,"), 0u) << result.out;
    EXPECT_EQ(testing_support::list_folder(config), std::vector<std::string>{}) << "nothing made in adm's folder";

    testing_support::TempDir own_home;
    ASSERT_EQ(chown(own_home.path().c_str(), user, folder_group), 0);
    ASSERT_EQ(chmod(own_home.path().c_str(), 0700), 0);
    EXPECT_EQ(set_and_read_in_a_child({{"HOME", own_home.path()}, {"XDG_CONFIG_HOME", ""}}, std::nullopt), 1);
    const std::string made = own_home.path() + "/.config/cfpreferences";
    for (const std::string& path : {own_home.path() + "/.config", made, made + "/com.apple.HIToolbox.json"}) {
        struct stat status;
        ASSERT_EQ(stat(path.c_str(), &status), 0) << path;
        EXPECT_EQ(status.st_uid, user) << path;
        EXPECT_EQ(status.st_gid, 65534u) << path << ": the overflow group";
    }
}

TEST_F(TessikFaults, MemcheckFindsNothingOnAnyPath) {
    if (!testing_support::memcheck_available()) GTEST_SKIP() << "no valgrind, or a sanitizer build";
    const struct {
        const char* name;
        const char* store;
        bool stdout_gone;
        int status;
    } cases[] = {
        {"already zero", "{\"AppleFnUsageType\":0}", false, 0},
        {"write path", "{\"AppleFnUsageType\":1}", false, 0},
        {"verification fails", "{\"AppleFnUsageType\": 2,", false, 0},
        {"fatal: stdout gone", "{\"AppleFnUsageType\":0}", true, 101},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(store_file(), c.store);
        auto run = tessik();
        run.close_stdout_reader = c.stdout_gone;
        const auto checked = testing_support::run_under_memcheck(run);
        EXPECT_TRUE(checked.clean) << checked.report;
        EXPECT_EQ(checked.program.exit_code(), c.status);
    }
}

}  // namespace
