// The built tessik, run as the host runs it, against a throwaway configuration folder.

#include <unistd.h>

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"
#include "tests/tessik/expected_lines.h"
#include "tests/tessik/program_run.h"

namespace {

using testing_support::read_file;
using testing_support::write_file;

// Strings in one file are initialized in the order they are defined, so kKilling and kVerifying
// must stay above kWrittenLines, which is built from them.
const std::string kKilling =
    "[tessik] Killing cfprefsd to force preference reload...\n" + tessik_tests::kKillallFoundNone;
const std::string kVerifying = "[tessik] Verifying preference was loaded...\n";
// Standard error of a run that changes the value. It is compared exactly, so a run that needed a
// second attempt or any waiting time would fail the test.
const std::string kWrittenLines = kKilling + kVerifying +
                                  "[tessik] Preference verified after 1 attempts (0 ms total)\n"
                                  "[tessik] Preference successfully set and verified!\n";

// GoogleTest builds a new fixture for each test, so no test sees another's folders. A test puts a
// value in place with store(), starts the program with run(), and reads store_file() back.
class TessikProgram : public testing::Test {
protected:
    // A skip raised in SetUp makes GoogleTest leave out the test body, so this one check covers
    // the whole fixture.
    void SetUp() override { SKIP_WITHOUT_OWN_PROCESS_TABLE(std::nullopt); }
    std::string store_file() const { return config_.path() + "/cfpreferences/com.apple.HIToolbox.json"; }
    // Tests call this repeatedly on the same folder, so make_folder has to accept one that already
    // exists.
    void store(const std::string& json) {
        testing_support::make_folder(config_.path() + "/cfpreferences");
        write_file(store_file(), json);
    }
    // Builds the settings without starting anything, so that a test can change the output,
    // descriptors or command line before it calls run_built_program itself.
    testing_support::ProgramRun run_settings(std::vector<std::string> extra_args = {}) const {
        testing_support::ProgramRun run = tessik_tests::tessik_run();
        run.argv.insert(run.argv.end(), extra_args.begin(), extra_args.end());
        // The program finds its store through XDG_CONFIG_HOME, which must name the folder that
        // store_file() is built on. The last entry asks AddressSanitizer, in builds that have it,
        // for a leak check at exit.
        run.env = {"HOME=" + home_.path(), "XDG_CONFIG_HOME=" + config_.path(),
                   "PATH=/usr/bin:/bin", "ASAN_OPTIONS=detect_leaks=1"};
        return run;
    }
    testing_support::ProgramResult run(std::vector<std::string> extra_args = {}) const {
        return testing_support::run_built_program(run_settings(std::move(extra_args)));
    }

    testing_support::TempDir home_;
    testing_support::TempDir config_;
};

// One row for each set of lines the program writes (the outcomes' other rows are the in-process
// table's); the failed verification has a test of its own below.
TEST_F(TessikProgram, EachOutcomeHasItsLinesAndJson) {
    const struct {
        const char* name;
        const char* stored;  // nullptr: no file
        std::string json;
        std::string err;
    } cases[] = {
        {"already zero", R"({"AppleFnUsageType":0})",
         R"({"success":true,"previous_value":0,"changed":false,"needs_restart":false})" "\n",
         "[tessik] Preference already set to 0, verifying it's loaded...\n"
         "[tessik] Preference verified after 1 attempts (0 ms total)\n"
         "[tessik] Preference verified, no changes needed\n"},
        {"two", R"({"AppleFnUsageType":2})",
         R"({"success":true,"previous_value":2,"changed":true,"needs_restart":true})" "\n",
         kWrittenLines},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous row left behind. On the first row there is no file yet, and the
        // failing unlink does no harm.
        unlink(store_file().c_str());
        if (c.stored != nullptr) store(c.stored);
        const auto result = run();
        EXPECT_EQ(result.exit_code(), 0);
        EXPECT_EQ(result.out, c.json);
        EXPECT_EQ(result.err, c.err);
        EXPECT_NE(read_file(store_file()).find(R"("AppleFnUsageType":0)"), std::string::npos);
    }
}

TEST_F(TessikProgram, KeepsTheDomainsOtherMembers) {
    store(R"({"AppleCurrentKeyboardLayoutInputSourceID":"com.apple.keylayout.US",)"
          R"("AppleFnUsageType":1,"ratio":0.5,"flags":[true,null],"nested":{"k":-3}})");
    const auto result = run();
    EXPECT_EQ(result.exit_code(), 0);
    // A whole-text comparison: member order, 0.5, null and the nested -3 must survive, and only
    // the 1 becomes 0. The final newline comes from the program, as the stored text had none.
    EXPECT_EQ(read_file(store_file()),
              R"({"AppleCurrentKeyboardLayoutInputSourceID":"com.apple.keylayout.US",)"
              R"("AppleFnUsageType":0,"ratio":0.5,"flags":[true,null],"nested":{"k":-3}})" "\n");
}

// The set cannot store into a file it cannot parse; the final verification reports it.
TEST_F(TessikProgram, UnparsableStoreIsLeftUntouchedAndReportedAsFailure) {
    const std::string broken = "{\"AppleFnUsageType\": 2,";
    store(broken);
    const auto result = run();
    // A failed verification still exits with 0, so a caller learns of it from the output and not
    // from the exit code.
    EXPECT_EQ(result.exit_code(), 0);
    EXPECT_EQ(result.out, tessik_tests::kVerificationFailedLine);
    EXPECT_EQ(result.err,
              kKilling + kVerifying + "[tessik] Failed to verify preference after 25 attempts\n");
    EXPECT_EQ(read_file(store_file()), broken);
}

TEST_F(TessikProgram, StdoutThatCannotBeWrittenIsFatal) {
    // The messages for a value that is already 0. They must reach standard error before the write
    // to standard output fails.
    const std::string lines = "[tessik] Preference already set to 0, verifying it's loaded...\n"
                              "[tessik] Preference verified after 1 attempts (0 ms total)\n"
                              "[tessik] Preference verified, no changes needed\n";
    const std::string limited_file = home_.file("out");
    const struct {
        const char* name;
        bool close_reader;
        std::string stdout_path;
        bool no_file_size_left;  // ulimit -f 0: a regular file takes no more bytes
        // Part of a regular expression, hence the escaped parentheses.
        const char* error;
    } cases[] = {
        {"reader gone", true, "", false, "Broken pipe \\(os error 32\\)"},
        {"device full", false, "/dev/full", false, "No space left on device \\(os error 28\\)"},
        // Not death by SIGXFSZ: the write fails like any other.
        {"file size limit", false, limited_file, true, "File too large \\(os error 27\\)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store(R"({"AppleFnUsageType":0})");
        auto settings = run_settings();
        settings.close_stdout_reader = c.close_reader;
        settings.stdout_path = c.stdout_path;
        if (c.no_file_size_left) {
            // The shell takes the argument after the command string as $0, here the program's
            // path. exec then replaces the shell, so the program inherits the limit and the exit
            // code or signal seen is its own.
            settings.argv = {"/bin/sh", "-c", "ulimit -f 0 && exec \"$0\"", TESSIK_PROGRAM};
        }
        const auto result = testing_support::run_built_program(settings);
        EXPECT_EQ(result.exit_code(), 101) << "signal " << result.signal();
        // This has to be an ASSERT: the substr call below throws if the text is shorter than the
        // expected lines.
        ASSERT_TRUE(result.err.starts_with(lines)) << result.err;
        // The source line number is left open so that edits to output.cpp don't break the test.
        // regex_match needs the whole remainder to fit, so nothing may follow the report.
        const std::regex report("\nthread 'main' panicked at runtime/output\\.cpp:[0-9]+:\n"
                                "failed printing to stdout: " + std::string(c.error) + "\n");
        EXPECT_TRUE(std::regex_match(result.err.substr(lines.size()), report)) << result.err;
    }
}

TEST_F(TessikProgram, RunsWithAllStandardDescriptorsClosed) {
    store(R"({"AppleFnUsageType":3})");
    auto settings = run_settings();
    // A newly opened file gets the lowest free descriptor, which could now be 1 or 2, and messages
    // could then land in the store. The exact comparison below would show that.
    settings.close_standard_fds = true;
    const auto result = testing_support::run_built_program(settings);
    EXPECT_EQ(result.exit_code(), 0);
    EXPECT_EQ(read_file(store_file()), "{\"AppleFnUsageType\":0}\n");
}

TEST_F(TessikProgram, IgnoresArguments) {
    store(R"({"AppleFnUsageType":0})");
    // This run finds 0 and leaves it, so the second run starts from the same state and their
    // outputs can be compared.
    const auto plain = run();
    const auto with_arguments = run({"--help", "-v", "AppleFnUsageType=1"});
    EXPECT_EQ(with_arguments.exit_code(), 0);
    EXPECT_EQ(with_arguments.out, plain.out);
    EXPECT_EQ(with_arguments.err, plain.err);
    // There is no final newline here, unlike after a change: a store that already holds 0 is not
    // rewritten.
    EXPECT_EQ(read_file(store_file()), R"({"AppleFnUsageType":0})");
}

}  // namespace
