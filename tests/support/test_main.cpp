// The test executable doubles as a child program for process tests: an environment variable
// picks a child role; otherwise the tests run.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <new>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "apple/cf_owner.h"
#include "runtime/output.h"

namespace {

// Writes "fds: 0 1 2", "stdin: /dev/null read-only" or "stdin: other", and "sigpipe: default"
// and "sigxfsz: default" (or "other"), a line each, to the file named by the variable. The
// listing is taken before anything else opens a descriptor.
int list_open_descriptors(const char* report_path) {
    std::string listing = "fds:";
    const long limit = sysconf(_SC_OPEN_MAX);
    for (int fd = 0; fd < (limit > 0 && limit < 65536 ? limit : 65536); ++fd) {
        if (fcntl(fd, F_GETFD) != -1) listing += " " + std::to_string(fd);
    }
    struct stat null_device, input;
    const bool stdin_is_null = stat("/dev/null", &null_device) == 0 && fstat(0, &input) == 0 &&
                               input.st_rdev == null_device.st_rdev &&
                               (fcntl(0, F_GETFL) & O_ACCMODE) == O_RDONLY;
    listing += stdin_is_null ? "\nstdin: /dev/null read-only" : "\nstdin: other";
    for (const auto& [number, name] : {std::pair{SIGPIPE, "sigpipe"}, std::pair{SIGXFSZ, "sigxfsz"}}) {
        struct sigaction action;
        sigaction(number, nullptr, &action);
        listing += std::string("\n") + name + (action.sa_handler == SIG_DFL ? ": default" : ": other");
    }
    listing += "\n";
    int report = open(report_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (report < 0) return 3;
    const bool ok = write(report, listing.data(), listing.size()) ==
                    static_cast<ssize_t>(listing.size());
    close(report);
    return ok ? 0 : 4;
}

// Sets PREFIX-0 … PREFIX-(n-1) of com.apple.HIToolbox, each to its number, one set at a
// time, through the substitute, as another program on the machine would.
int set_keys() {
    const int count = atoi(getenv("HELPERS_TEST_KEYS"));
    const std::string prefix = getenv("HELPERS_TEST_KEY_PREFIX");
    const auto domain = apple::create_cf_string("com.apple.HIToolbox");
    for (int i = 0; i < count; ++i) {
        const auto key = apple::create_cf_string(prefix + "-" + std::to_string(i));
        const std::int32_t value = i;
        const auto number = apple::adopt_cf(CFNumberCreate(nullptr, kCFNumberSInt32Type, &value));
        CFPreferencesSetValue(key.get(), number.get(), domain.get(), kCFPreferencesCurrentUser,
                              kCFPreferencesAnyHost);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // As in the programs: a standard descriptor the runner left closed would otherwise be
    // taken by the first pipe or file a test opens.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && open("/dev/null", O_RDWR) != fd) return 3;
    }
    if (const char* report_path = getenv("HELPERS_TEST_LIST_FDS_TO")) {
        // Something on both outputs, which whoever started us must not pass on.
        (void)!write(STDOUT_FILENO, "child's output\n", 15);
        (void)!write(STDERR_FILENO, "child's errors\n", 15);
        return list_open_descriptors(report_path);
    }
    if (const char* role = getenv("HELPERS_TEST_ROLE")) {
        if (std::string(role) == "set-keys") return set_keys();
        if (std::string(role) == "exhaust-memory") {
            runtime::write_stdout("pending, never written");
            volatile std::size_t size = std::size_t{1} << 62;
            void* memory = ::operator new(size);
            ::operator delete(memory);
        }
        return 2;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
