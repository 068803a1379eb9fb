#!/usr/bin/env bash
# Puts back, one at a time, faults that the suite claims to catch, rebuilds the dev build, runs
# the tests that should catch each one, and prints a table: fault, tests run, caught or not.
# Every source is restored afterwards, also when the run is interrupted. On demand only (it
# takes a while): not part of the test command. Exits non-zero when a fault goes uncaught.
#
# usage: scripts/mutation-check.sh [regular expression over the faults' names]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/setup.sh"
cmake --preset dev >/dev/null
cmake --build --preset dev >/dev/null

exec python3 - "$root" "${1:-}" <<'PY'
import os, re, shutil, subprocess, sys, time

root, wanted = sys.argv[1], sys.argv[2]

ESCAPES = "{0, 0, 0, 0, 0, 0, 0, 0, 'b', 't', 'n', 0, 'f', 'r'}"  # text/json_text.cpp

# name | file | text as it is | text with the fault back | tests that must catch it (ctest -R)
# [| the preset they run in, when not dev: the fuzzers are in sanitize]
MUTATIONS = [
    ("libSystem reaches what it re-exports", "cmake/apple_exports.cmake",
     '  if(install STREQUAL "/usr/lib/libSystem.B.dylib")', "  if(FALSE)",
     r"^macos_stubs_claim_only_apple_exports$"),
    ("a symbol hidden from the oldest system is not exported", "cmake/apple_exports.cmake",
     "  if(exported AND hidden)", "  if(FALSE)", r"^macos_compile_and_link_check$"),
    ("write retried on EINTR", "runtime/output.cpp",
     "            if (errno == EINTR) continue;\n", "", r"^Streams\."),
    ("poll retried on EINTR while draining", "runtime/child_process.cpp",
     "        if (poll(watched, 2, -1) < 0) {\n            if (errno == EINTR || errno == EAGAIN) continue;",
     "        if (poll(watched, 2, -1) < 0) {\n            if (errno == EAGAIN) continue;", r"^RunChild\."),
    # Not listed: the retry of read() while draining. It reads only after poll() said the pipe
    # is readable, so read() returns at once and no signal can cut it short.
    ("a stopped child is no end", "runtime/child_process.cpp",
     "while (waitpid(child, &status, 0) < 0) {", "while (waitpid(child, &status, WUNTRACED) < 0) {",
     r"^RunChild\.Drains"),
    ("waitpid retried on EINTR", "runtime/child_process.cpp",
     "        if (errno != EINTR) return {errno, 0};", "        return {errno, 0};", r"^RunChild\."),
    ("sleep goes on after a signal", "runtime/deadline.h",
     "    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {",
     "    if (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {", r"^SystemSleeper\."),
    ("close-on-exec on the child's pipes", "runtime/child_process.cpp",
     "        if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return errno;", "        (void)fd;",
     r"^RunChild\.ChildGets"),
    ("close-on-exec on /dev/null for the child", "runtime/child_process.cpp",
     'open("/dev/null", O_RDONLY | O_CLOEXEC)', 'open("/dev/null", O_RDONLY)', r"^RunChild\.ChildGets"),
    ("SIGPIPE at its default in the child", "runtime/child_process.cpp",
     "        sigaddset(&defaults, SIGPIPE);\n", "", r"^RunChild\.ChildGets"),
    ("the store lock", "apple/substitute/preference_store.cpp",
     "    const Descriptor lock = take_lock(*place, identity);\n    if (lock.get() < 0) return;",
     "    static_cast<void>(&take_lock);",
     r"^TessikFaults\.RacingWriters|^HostileStore\.AHeldLock"),
    ("the lock wait is bounded", "apple/substitute/preference_store.cpp",
     "|| !deadline.pause(pause)) {", "|| !(deadline.pause(pause) || deadline.pause(pause) || true)) {",
     r"^HostileStore\.AHeldLock|^TessikFaults\.(BlockedOrIgnored|LeaseOnTheLock)"),
    ("strict size test (exactly 50 passes)", "orvane/mac/platform_api.cpp",
     "if (rect->value.width < kMinimumSize || rect->value.height < kMinimumSize) {",
     "if (rect->value.width <= kMinimumSize || rect->value.height <= kMinimumSize) {", r"Lookup\."),
    ("3 attempts when already zero", "tessik/src/run.cpp",
     "kAlreadyZeroAttempts = 3;", "kAlreadyZeroAttempts = 2;", r"Outcomes\."),
    ("100 ms apart when already zero", "tessik/src/run.cpp",
     "kAlreadyZeroDelayMs = 100;", "kAlreadyZeroDelayMs = 50;", r"Outcomes\."),
    ("25 attempts after the write", "tessik/src/run.cpp",
     "kFinalAttempts = 25;", "kFinalAttempts = 24;", r"Outcomes\."),
    ("200 ms apart after the write", "tessik/src/run.cpp",
     "kFinalDelayMs = 200;", "kFinalDelayMs = 100;", r"Outcomes\."),
    ("the already-zero check", "tessik/src/run.cpp",
     "    if (previous == kWantedValue) {", "    if (false) {", r"Outcomes\.|^TessikProgram\."),
    # Each named escape dropped from the table, one at a time.
    *[(f"escape of 0x{byte:02X} as \\{letter}", "text/json_text.cpp", ESCAPES,
       ESCAPES.replace(f"'{letter}'", "0"), r"^JsonString\.")
      for byte, letter in ((0x08, "b"), (0x09, "t"), (0x0A, "n"), (0x0C, "f"), (0x0D, "r"))],
    ("escape of 0x1F as \\u001f", "text/json_text.cpp",
     "return byte < 0x20 ||", "return byte < 0x1F ||", r"^JsonString\."),
    ("NaN and infinity written as null", "orvane/src/json_value.cpp",
     "if (!std::isfinite(value)) return null();", "if (std::isnan(value)) return null();",
     r"^JsonValue\.|^Report\."),
    ("SIGPIPE ignored", "runtime/process.cpp",
     "    signal(SIGPIPE, SIG_IGN);\n", "", r"StdoutThatCannotBeWrittenIsFatal|EitherReaderGone"),
    ("SIGXFSZ ignored", "runtime/process.cpp",
     "    signal(SIGXFSZ, SIG_IGN);\n", "", r"StdoutThatCannotBeWrittenIsFatal"),
    ("the window list released on every path", "apple/cf_owner.h",
     "        if (ref_ != nullptr) CFRelease(ref_);", "        if (ref_ != nullptr && false) CFRelease(ref_);",
     r"Lookup\.|^CfOwnerTest\."),
    ("the lookup inside an autorelease pool", "orvane/mac/platform_api.cpp",
     "    const apple::AutoreleasePool pool;\n", "", r"Lookup\."),
    ("store nesting bounded", "apple/substitute/store_json.cpp",
     "if (open.size() >= static_cast<std::size_t>(kMaxDepth) || at_ >= text_.size()) return false;",
     "if (at_ >= text_.size()) return false;",
     r"^HostileStore\.DeepNesting"),
    ("nothing after the store's object", "apple/substitute/store_json.cpp",
     "        return at_ == text_.size();  // not a NUL or anything else after the object", "        return true;",
     r"^HostileStore\.AnythingAfter"),
    ("store opened without blocking", "apple/substitute/preference_store.cpp",
     "O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));", "O_RDONLY | O_NOFOLLOW | O_CLOEXEC));",
     r"^HostileStore\.OnlyARegularFile"),
    ("store size bounded", "apple/substitute/store_json.h",
     "kMaxStoreBytes = std::size_t{16} << 20;", "kMaxStoreBytes = std::size_t{1} << 40;",
     r"^HostileStore\.OnlyARegularFile"),
    ("temporary file always new", "apple/substitute/preference_store.cpp",
     "        Descriptor file(openat(place.folder.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));",
     "        name = place.name + \".tmp\";\n"
     "        Descriptor file(openat(place.folder.get(), name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));",
     r"^HostileStore\.Sweep"),
    ("missing folders made under a umask that keeps the owner's bits", "apple/substitute/store_path.cpp",
     "        const mode_t mask = umask(077);\n",
     "        const mode_t mask = umask(077);\n        umask(mask);\n", r"^TessikFaults\.StrictUmask"),
    ("tessik's test runs in a process table of their own", "tests/support/subprocess.cpp",
     "        command.insert(command.begin(), own_process_table_program());\n",
     "        (void)own_process_table_program;\n",
     r"^TessikFaults\.Killall"),
    # Found by the store's reader held to another JSON parser (its seeds and its bounded run).
    ("a high surrogate escape needs its low half", "apple/substitute/store_json.cpp",
     "            if (!word(\"\\\\u\")) return false;\n",
     "            if (!word(\"\\\\u\")) {\n                if (out != nullptr) append_utf8(*out, *code);\n"
     "                return true;\n            }\n",
     r"^fuzz_store_json_", "sanitize"),
    # The store's file rules, run as root and as a user.
    ("the sweep takes only files of the runner's own", "apple/substitute/preference_store.cpp",
     "S_ISREG(status.st_mode) && status.st_uid == StoreIdentity::file_uid() &&", "S_ISREG(status.st_mode) &&",
     r"^StoreFiles\."),
    ("the folder written out after the rename", "apple/substitute/preference_store.cpp",
     "    if (listing.get() >= 0) (void)fsync(listing.get());", "    (void)listing;", r"^StoreFiles\."),
    # Found by orvane's conclusions held to python-xlib's reading of the same properties.
    ("a list's member found in any place", "x11/desktop.cpp",
     "    return std::find(values.begin(), values.end(), wanted) != values.end();",
     "    return !values.empty() && values.front() == wanted;", r"^PropertyReads\."),
    # Found by the X11 reader held to libxcb (its seeds and its bounded run).
    ("the setup's vendor text padded", "x11/x11_wire.cpp",
     "std::size_t at = 40 + ((static_cast<std::size_t>(le16(setup, 24)) + 3) & ~std::size_t{3});",
     "std::size_t at = 40 + static_cast<std::size_t>(le16(setup, 24));", r"^fuzz_x11_wire_", "sanitize"),
    ("an error's sequence number checked", "x11/x11_wire.cpp",
     "        if (sequence != expected) return false;",
     "        if (kind != 0 && sequence != expected) return false;", r"^fuzz_x11_wire_", "sanitize"),
    ("a GenericEvent sent by a client is as long as it says", "x11/x11_wire.cpp",
     "            if ((kind & 0x7F) == 35) skipping_", "            if (kind == 35) skipping_",
     r"^fuzz_x11_wire_", "sanitize"),
    ("stale temporary files swept", "apple/substitute/preference_store.cpp",
     "    sweep_stale_temporaries(*place);", "    static_cast<void>(&sweep_stale_temporaries);",
     r"^HostileStore\.Sweep"),
    ("the store's mode kept", "apple/substitute/preference_store.cpp",
     "    bool kept = fchmod(file.get(), old != nullptr ? old->st_mode & 07777 : 0600) == 0;",
     "    bool kept = true;", r"^HostileStore\.LinkedStore"),
    ("a linked store updated where it lives", "apple/substitute/store_path.cpp",
     "            if (!S_ISLNK(status.st_mode)) {", "            if (true) {",
     r"^HostileStore\.LinkedStore"),
    ("a relative HOME ignored", "apple/substitute/preference_store.cpp",
     "if (home != nullptr && home[0] == '/')", "if (home != nullptr && home[0] != '\\0')",
     r"^PreferenceStore\.LivesUnder"),
    ("the X11 exchange has a deadline", "x11/desktop.cpp",
     "std::chrono::milliseconds(kDesktopDeadlineMs)", "std::chrono::milliseconds(600000)",
     r"^UnansweringServer\.|StoppedServer|WindowThatCannotBeReadWhole"),
    ("windows behind the chosen one never read", "x11/desktop.cpp",
     "kFirstBatch = 16;", "kFirstBatch = kMaxWindows;", r"WindowsBehindTheChosenOne"),
    ("the newest part of a long client list read", "x11/desktop.cpp",
     "        read_front_part(kClientList, clients);\n", "", r"ListsBeyondTheBound"),
    ("COMPOUND_TEXT converted", "x11/desktop.cpp",
     "return compound_text_to_utf8(*bytes);", "return (static_cast<void>(&compound_text_to_utf8), bytes);",
     r"NamesAreReadInTheEncoding"),
    ("_NET_WM_NAME of another type falls back", "x11/desktop.cpp",
     "if (net_name && atoms_[kUtf8String] != 0 && net_name->type == atoms_[kUtf8String]) {",
     "if (net_name) {", r"NamesAreReadInTheEncoding"),
    ("elements loaded past an array's end released", "apple/substitute/objects.cpp",
     "            } else if (element != nullptr) {\n                CFRelease(element);\n            }",
     "            }", r"^SubstituteArrays\."),
    ("other processes' windows read no further", "x11/desktop.cpp",
     "            } else if (*slot.owner != frontmost) {", "            } else if (*slot.owner != frontmost && false) {",
     r"OtherProcessesWindowsAreReadNoFurther|OtherProcessesWindowsCost"),
    # What a host hands down.
    ("every signal unblocked at start", "runtime/process.cpp",
     "    sigprocmask(SIG_SETMASK, &none, nullptr);\n", "", r"^PrepareProcess\."),
    ("the lock wait leaves the host's timers alone", "apple/substitute/preference_store.cpp",
     "    const runtime::Deadline deadline = runtime::Deadline::after(kLockWait, test_seam().lock_time());\n",
     "    const runtime::Deadline deadline = runtime::Deadline::after(kLockWait, test_seam().lock_time());\n"
     "    (void)alarm(3);\n",
     r"^HostileStore\.AHeldLockIsWaitedForWithoutTouching"),
    ("SIGCHLD at its default at start", "runtime/process.cpp",
     "    signal(SIGCHLD, SIG_DFL);\n", "", r"^PrepareProcess\.|IgnoredSigchld"),
    ("the lock opened read-only", "apple/substitute/preference_store.cpp",
     "    const int flags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;",
     "    const int flags = O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;", r"StrictUmask"),
    # Not listed: the fchmod to 0700 after a folder is made. Under the umask of 077 it is made
    # with, the folder is 0700 already; the fchmod stands only for what a default ACL masks.
    # As it was: a blocking open, which a lease on the lock holds for the lease-break time.
    ("the lock opened without blocking", "apple/substitute/preference_store.cpp",
     "    const int flags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;",
     "    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC;", r"LeaseOnTheLockFile"),
    ("no big buffer on the stack", "runtime/child_process.cpp",
     "    std::vector<char> buffer(65536);",
     "    struct { char bytes[65536]; char* data() { return bytes; } std::size_t size() const { return sizeof bytes; } } buffer;",
     r"SmallStackLimit"),
    ("EBADF of an open descriptor fails", "runtime/output.cpp",
     "if (error == EBADF && fcntl(fd, F_GETFD) == -1) return 0;", "if (error == EBADF) return 0;",
     r"StdoutOpenOnlyForReading"),
    ("a full non-blocking stdout waited out", "runtime/output.cpp",
     "            if (errno == EAGAIN || errno == EWOULDBLOCK) {", "            if (false) {",
     r"NonBlockingStdout"),
    ("a rewrite keeps the owner", "apple/substitute/preference_store.cpp",
     "        kept = kept && fchown(file.get(), old->st_uid, old->st_gid) == 0;", "",
     r"^StoreFiles\.|^TessikAsRoot\."),
    ("the sweep takes only our own temporaries", "apple/substitute/preference_store.cpp",
     "    if (!name.starts_with(prefix) || !name.ends_with(kTemporarySuffix)) return false;\n"
     "    return name.size() == prefix.size() + kRandomLength + kTemporarySuffix.size();",
     "    return name.starts_with(prefix.substr(1, prefix.size() - 2));", r"^HostileStore\.Sweep"),
    ("reals in the shortest locale-free text", "apple/substitute/store_json.cpp",
     "    text::append_double_text(text, value);",
     "    char buffer[32];\n    for (int precision = 1; precision <= 17; ++precision) {\n"
     "        snprintf(buffer, sizeof buffer, \"%.*g\", precision, value);\n"
     "        if (strtod(buffer, nullptr) == value) break;\n    }\n    text = buffer;\n"
     "    if (text.find_first_of(\".eE\") == std::string::npos) text += \".0\";",
     r"RealsAreWritten"),
    # What an X server or an authority file sends.
    ("only our own socket at the deadline", "x11/x11_wire.cpp",
     "    broken_ = true;\n    socket_.reset();",
     "    broken_ = true;\n    for (int fd = 3; fd < 12; ++fd) shutdown(fd, SHUT_RDWR);\n    socket_.reset();",
     r"HandedDownSocket"),
    ("a value held to the reply that came", "x11/x11_wire.cpp",
     "    if (bytes > answer->size() - kHeaderBytes) return std::nullopt;\n", "",
     r"PropertyThatClaimsMore"),
    ("a reply held to what was asked", "x11/x11_wire.cpp",
     "if (total > pending.most_bytes || total > kMaxSessionBytes - session_bytes_) return false;",
     "if (total > kMaxSessionBytes - session_bytes_) return false;", r"ReplyLongerThanAsked"),
    ("what a session reads bounded", "x11/x11_wire.cpp",
     "if (total > pending.most_bytes || total > kMaxSessionBytes - session_bytes_) return false;",
     "if (total > pending.most_bytes) return false;", r"AnswersBeyondTheSessionBound"),
    ("the setup walked within its length", "x11/x11_wire.cpp",
     "            if (at > end || end - at < 8) return false;\n", "", r"SetupThatLies"),
    ("the authority read up to a bound", "x11/x11_display.cpp",
     "constexpr off_t kMaxAuthorityBytes = 1 << 20;", "constexpr off_t kMaxAuthorityBytes = off_t{1} << 40;",
     r"AuthorityIsReadOnly"),
    ("frontmost windows complete or absent", "x11/desktop.cpp",
     "        if (!shown || !details || connection_->broken()) return std::nullopt;",
     "        if (!shown) return std::nullopt;", r"WindowThatCannotBeReadWhole"),
    ("other processes' windows passed over without a request", "x11/desktop.cpp",
     "        if (!process || *process == active_pid_.value_or(0)) return false;",
     "        if (process || !process) return false;",
     r"OtherProcessesWindowsCost|OtherProcessesFramesCostNothing"),
    ("the owner is the connection's process, whatever the client claims", "x11/desktop.cpp",
     "std::optional<std::int32_t> process = process_of(window)) return process;",
     "std::optional<std::int32_t> process = process_of(window); false) return process;", r"OwnerIs|SandboxedApps"),
    ("a claimed pid is only 1 ... 2^31 - 1", "x11/desktop.cpp",
     "if (values.empty() || values.front() == 0 || values.front() > 0x7FFFFFFFu) return std::nullopt;",
     "if (values.empty()) return std::nullopt;", r"OwnerIs"),
    ("the painted frame cut to the top-level", "x11/desktop.cpp",
     "    if (right <= left || lower <= upper) return top;\n    return {left, upper, right - left, lower - upper};",
     "    if (right <= left || lower <= upper) return top;\n    return drawn;", r"BoundsAreTheFrameAsPainted"),
    ("a fullscreen window has no frame", "x11/desktop.cpp",
     "    if (hints.fullscreen) return less_shadow(*client);\n", "", r"BoundsAreTheFrameAsPainted"),
    ("a frame the compositor draws is around the client", "x11/desktop.cpp",
     "    if (!frame_is_a_window) return drawn;", "    if (!frame_is_a_window && false) return drawn;",
     r"BoundsAreTheFrameAsPainted"),
    ("shaded, the title bar alone", "x11/desktop.cpp",
     "    if (hints.shaded && static_cast<double>(frame[2]) + frame[3] > 0)",
     "    if (false && static_cast<double>(frame[2]) + frame[3] > 0)", r"BoundsAreTheFrameAsPainted"),
    ("a client's own shadow is no frame", "x11/desktop.cpp",
     "        if (shadow.size() != 4) return r;", "        return r;", r"BoundsAreTheFrameAsPainted"),
    ("each client on screen in a frame counts", "x11/desktop.cpp",
     "                if (k == 0 || (owner && *owner == frontmost && slots_[i].owner != owner)) {",
     "                if (k == 0 || (owner && *owner == frontmost && false)) {", r"ClientsSharingAFrameEachCount"),
    ("managed is WM_STATE Normal or Iconic", "x11/desktop.cpp",
     "(state.front() == kWmStateNormal || state.front() == kWmStateIconic);", "true;", r"ManagedMeans"),
    ("an override-redirect window is nobody's client", "x11/desktop.cpp",
     "return attributes && !attributes->override_redirect && !state.empty() &&",
     "return attributes && !state.empty() &&", r"ManagedMeans"),
    ("the window manager's frames are searched", "x11/desktop.cpp",
     "        return !made_by_window_manager(window);", "        return true;", r"DesktopTest|WindowManagers"),
    ("the frontmost process's windows all found, by the server's count", "x11/desktop.cpp",
     " || members.size() != *frontmost_windows_) return;", ") return;", r"FrontmostWindowsFound"),
    ("other frames left unasked once the frontmost process's windows are all found", "x11/desktop.cpp",
     "        if (ordered_by_server_ && frontmost_windows_) account_frontmost();",
     "        if (false && ordered_by_server_ && frontmost_windows_) account_frontmost();", r"FrontmostWindowsFound"),
    ("a frame holding another process's client searched no further", "x11/desktop.cpp",
     "                if (others != tree->children.rend() && !maybe_ours) {",
     "                if (false && others != tree->children.rend() && !maybe_ours) {", r"FramesOfOtherProcesses"),
    # The server's truth over the window manager's hints.
    ("the order is the server's stacking", "x11/desktop.cpp",
     "        ordered_by_server_ = virtual_roots_.empty();", "        ordered_by_server_ = false;",
     r"ServerTruth|WindowManagers"),
    ("bounds are the top-level's outer edge, border and all", "x11/desktop.cpp",
     "        return Rect{position->x - border, position->y - border, geometry->width + 2 * border,",
     "        return Rect{position->x - border, position->y - border, geometry->width + 0 * border,",
     r"ServerTruth"),
    ("a client found below its frame", "x11/desktop.cpp",
     "                        next.push_back({slot, *child});", "                        (void)slot;",
     r"ServerTruth|WindowManagers"),
    ("COMPOUND_TEXT's Greek turned", "x11/compound_text.cpp",
     '{"ISO-8859-7"},  {"ISO-8859-6"}', '{nullptr},  {"ISO-8859-6"}', r"CompoundText"),
    ("an extended segment's set named in any case", "x11/compound_text.cpp",
     "        if (same_letters(known.x_name, name)) return known.set;",
     "        if (same_letters(known.x_name, name) && known.x_name == name) return known.set;", r"CompoundText"),
    ("a combining set's last character flushed", "x11/compound_text.cpp",
     "flushed ? iconv(converter, nullptr, nullptr, &into, &room)", "flushed ? std::size_t{0}", r"CompoundText"),
    ("a window asked about once, however often a tree names it", "x11/desktop.cpp",
     "                        searched_.insert(*child).second) {",
     "                        (searched_.insert(*child), true)) {", r"TreesNamingTheirWindows"),
    ("a session's tree children capped", "x11/x11_wire.cpp",
     "        if (pending.tree && total - kHeaderBytes > kMaxTreeBytes - tree_bytes_) return false;\n", "",
     r"TreesNamingTheirWindows"),
    ("a session's requests capped", "x11/x11_wire.cpp",
     "++session_requests_ > kMaxSessionRequests ||", "++session_requests_ > 4 * kMaxSessionRequests ||",
     r"SessionAsksNoMoreThanItsCaps"),
    ("X-Resource's process 0 is none", "x11/desktop.cpp",
     "                if (pid > 0) client_processes_[client] = pid;", "                client_processes_[client] = pid;",
     r"ServerTruth\.Owner"),
    ("a user with no passwd entry gets no group of the folder's", "apple/substitute/store_path.cpp",
     "    gid_t group = overflow_group();", "    gid_t group = overflow_group() == 0 ? 0 : 4;  // adm, the folder's",
     r"TessikAsRoot\.UserWithout"),
    ("other processes' frames passed over without a request", "x11/desktop.cpp",
     "            if (passed_over(listed_[i])) continue;",
     "            if (false && passed_over(listed_[i])) continue;", r"ServerTruth"),
    ("a root run works as the user whose tree it steps into", "apple/substitute/store_path.cpp",
     "        if (!identity_.acting()) return step.st_uid == 0 || identity_.take(step.st_uid);",
     "        if (!identity_.acting()) return true;", r"TessikAsRoot"),
    ("a root run's groups given back", "apple/substitute/store_path.cpp",
     "        (void)setgroups(saved_groups_.size(), saved_groups_.data());", "        (void)saved_groups_;",
     r"TessikAsRoot\.NeverSteps"),
    ("a root run's file-system uid given back", "apple/substitute/store_path.cpp",
     "        setfsuid(geteuid());", "        (void)0;", r"TessikAsRoot\.NeverSteps"),
    ("a root run's file-system gid given back", "apple/substitute/store_path.cpp",
     "        setfsgid(getegid());", "        (void)0;", r"TessikAsRoot\.NeverSteps"),
    ("a client searched for down to 8 levels below its frame", "x11/desktop.cpp",
     "        for (int depth = 0; depth <= kMaxDepth && !level.empty() && !connection_->broken(); ++depth) {",
     "        for (int depth = 0; depth < 3 && !level.empty() && !connection_->broken(); ++depth) {",
     r"ServerTruth\.WalkFinds"),
    ("of a frame's clients on screen, the topmost stands for it", "x11/desktop.cpp",
     "                if (k == 0 || (owner && *owner == frontmost && slots_[i].owner != owner)) {",
     "                if (k + 1 == clients.size() || (owner && *owner == frontmost && slots_[i].owner != owner)) {",
     r"ServerTruth\.WalkFinds"),
    ("a high surrogate needs a low one after it", "apple/substitute/store_json.cpp",
     "            if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;", "            if (!low) return false;",
     r"PreferenceStore\.EveryJson"),
    ("a screen past the last is none", "x11/x11_wire.cpp",
     "    if (screen < 0 || static_cast<std::size_t>(screen) >= roots_.size()) return false;",
     "    if (screen < 0 || static_cast<std::size_t>(screen) > roots_.size()) return false;",
     r"ScreenPastTheLast"),
    ("an active id no managed window has is no answer", "x11/desktop.cpp",
     "        if (!is_managed) return;", "        if (false && !is_managed) return;", r"ActiveIdThatNoManagedWindow"),
    ("the lock's pauses stop growing at 8 ms", "apple/substitute/preference_store.cpp",
     "        pause = std::min(pause * 2, kLongestLockPause);", "        pause = pause * 2;",
     r"HostileStore\.LockPauses"),
    ("a rival making the lock first is waited for", "apple/substitute/preference_store.cpp",
     "if ((errno != EWOULDBLOCK && errno != EEXIST && errno != EINTR)", "if ((errno != EWOULDBLOCK && errno != EINTR)",
     r"HostileStore\.ARivalMakingTheLock"),
    ("no pause runs past the deadline", "runtime/deadline.h",
     "        time_->sleep(std::min(pause, left));", "        time_->sleep(left + pause * 0);",
     r"HostileStore\.LockPauses|X11Exchange\.FullBacklog"),
    ("the walk's batches grow", "x11/desktop.cpp",
     "first + std::max(first, kFirstBatch)", "first + kFirstBatch", r"WalkToTheBackOfALongList"),
    ("a rewrite keeps a group of the user's own", "apple/substitute/preference_store.cpp",
     "    if (old != nullptr && (old->st_uid != StoreIdentity::file_uid() || old->st_gid != StoreIdentity::file_gid())) {",
     "    if (old != nullptr && (old->st_uid != StoreIdentity::file_uid())) {", r"StoreFiles\.RewriteKeepsAnother"),
    ("a step after the user's must be theirs", "apple/substitute/store_path.cpp",
     "        return step.st_uid == 0 && reentering_;", "        return true;", r"TessikAsRoot\.NeverSteps"),
    ("a capability holder works without its power on a user's path", "apple/substitute/store_path.cpp",
     "        capabilities.set_effective(saved_effective_ & ~kFileCapabilities);",
     "        capabilities.set_effective(saved_effective_);", r"TessikAsRoot\.PowerToPass"),
    ("local display numbers beyond the TCP ports", "x11/x11_display.cpp",
     "    if (!display_number || !screen_number) return std::nullopt;",
     "    if (!display_number || !screen_number || *display_number > 65535 - 6000) return std::nullopt;",
     r"DisplayBeyondTheTcpPorts|X11DisplayNames"),
    # Faults thought of apart from the tests, as a developer could make them.
    ("the child's input is /dev/null", "runtime/child_process.cpp",
     "        if (int e = posix_spawn_file_actions_adddup2(&actions_, in_fd, STDIN_FILENO)) return e;\n",
     "        static_cast<void>(in_fd);\n", r"^RunChild\."),
    ("the child's output is drained, not passed on", "runtime/child_process.cpp",
     "        if (int e = posix_spawn_file_actions_adddup2(&actions_, out_fd, STDOUT_FILENO)) return e;\n"
     "        if (int e = posix_spawn_file_actions_adddup2(&actions_, err_fd, STDERR_FILENO)) return e;\n",
     "        static_cast<void>(out_fd);\n        static_cast<void>(err_fd);\n", r"^RunChild\."),
    ("the last signal is named", "runtime/child_process.cpp",
     "if (signal_number < 1 || signal_number > 31) return nullptr;",
     "if (signal_number < 1 || signal_number >= 31) return nullptr;", r"^StatusText\."),
    ("an escaped solidus is read", "apple/substitute/store_json.cpp",
     "            case '/': simple = '/'; break;\n", "", r"PreferenceStore|HostileStore"),
    ("a lone low surrogate escape is refused", "apple/substitute/store_json.cpp",
     "if (!code || (*code >= 0xDC00 && *code <= 0xDFFF)) return false;", "if (!code) return false;",
     r"PreferenceStore|HostileStore"),
    ("the last of duplicate keys is read", "apple/substitute/preference_store.cpp",
     "        if (key_is(key_text, into.key)) into.value_text = value_text;",
     "        if (key_is(key_text, into.key) && !into.value_text) into.value_text = value_text;",
     r"PreferenceStore|HostileStore"),
    ("E0 sequences start at A0", "text/utf8.cpp",
     "if (lead == 0xE0) return {3, 0xA0, 0xBF};", "if (lead == 0xE0) return {3, 0x80, 0xBF};",
     r"Utf8|Contract|Store"),
    ("F3 leads a sequence", "text/utf8.cpp",
     "if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};",
     "if (lead >= 0xF1 && lead <= 0xF2) return {4, 0x80, 0xBF};", r"Utf8|Contract|Store"),
    ("a failed verification reports no previous value", "tessik/src/run.cpp",
     "        return verification_failed();  // the 0 written stays; nothing is undone",
     "        ConfigResult failed = verification_failed();\n        failed.previous_value = previous;\n"
     "        return failed;", r"Outcomes|TessikProgram"),
    ("a 64-bit number is read", "orvane/mac/platform_api.cpp",
     "    if (storage == kCFNumberSInt64Type) {", "    if (storage == kCFNumberSInt64Type && false) {",
     r"DictReader|Lookup"),
    ("an earlier window's title is carried on", "orvane/mac/platform_api.cpp",
     "    if (auto* text = std::get_if<String>(&title)) candidate.title = std::move(text->value);",
     "    if (auto* text = std::get_if<String>(&title)) candidate.title = std::move(text->value);\n"
     "    else candidate.title.clear();", r"Lookup"),
    ("seventeen digits before the point take an exponent", "text/double_text.cpp",
     "    if (p >= 1 && p <= 16) {", "    if (p >= 1 && p <= 17) {", r"DoubleText|Double|Report"),
    ("a millionth takes an exponent", "text/double_text.cpp",
     "    } else if (p >= -4 && p <= 0) {", "    } else if (p >= -5 && p <= 0) {", r"DoubleText|Double|Report"),
    ("the failed allocation's size is written whole", "runtime/out_of_memory.cpp",
     "    while (count > 0) line[length++] = digits[--count];", "    while (count > 1) line[length++] = digits[--count];",
     r"MemoryExhaustion|AllocationFailure"),
    ("a hidden window is passed over", "x11/desktop.cpp",
     "                           !contains(states, atoms_[kWmStateHidden]) &&\n",
     "                           true &&\n", r"Desktop|LyingXServer"),
    ("a domain is a name in the folder", "apple/substitute/preference_store.cpp",
     "name != \"..\" && name.find('/') == std::string::npos", "name != \"..\"", r"DomainNamesThatLeave"),
    ("only the current user's any-host values", "apple/substitute/preference_store.cpp",
     "    return user == kCFPreferencesCurrentUser && host == kCFPreferencesAnyHost;",
     "    return user != nullptr && host != nullptr;", r"OtherUsersAndHosts"),
    ("the lock never followed", "apple/substitute/preference_store.cpp",
     "    const int flags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;",
     "    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;", r"LockThatIsALink"),
    ("a failed write leaves no temporary file", "apple/substitute/preference_store.cpp",
     "    if (!written || renameat(folder, temporary.c_str(), folder, place.name.c_str()) != 0) {\n"
     "        unlinkat(folder, temporary.c_str(), 0);",
     "    if (!written || renameat(folder, temporary.c_str(), folder, place.name.c_str()) != 0) {",
     r"WriteCutShort"),
    ("a desktop window is passed over", "x11/desktop.cpp",
     "(types.empty() || types.front() != atoms_[kWmWindowTypeDesktop])", "(types.empty() || true)",
     r"Desktop|LyingXServer"),
]

def run(command, **kwargs):
    return subprocess.run(command, cwd=root, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, **kwargs)

rows, missed, started, presets = [], 0, time.time(), {"dev"}
for name, path, before, after, tests, *rest in MUTATIONS:
    preset = rest[0] if rest else "dev"  # "sanitize" for what only a fuzzer holds
    if wanted and not re.search(wanted, name):
        continue
    if preset not in presets:  # a fresh checkout has only the dev build
        run(["cmake", "--preset", preset])
        presets.add(preset)
    full = os.path.join(root, path)
    backup = full + ".mutation-check"
    with open(full, encoding="utf-8") as handle:
        source = handle.read()
    if source.count(before) != 1:
        rows.append((name, tests, f"NOT APPLIED ({path} does not hold the text once)"))
        missed += 1
        continue
    shutil.copy2(full, backup)
    try:
        with open(full, "w", encoding="utf-8") as handle:
            handle.write(source.replace(before, after))
        build = run(["cmake", "--build", "--preset", preset])
        if build.returncode != 0:
            verdict = "DOES NOT BUILD (the mutation is wrong)"
            missed += 1
        else:
            tested = run(["ctest", "--preset", preset, "-R", tests, "--timeout", "120"])
            if "No tests were found" in tested.stdout:
                verdict = "NO TESTS MATCHED"
                missed += 1
            elif tested.returncode != 0:
                verdict = "caught"
            else:
                verdict = "NOT CAUGHT"
                missed += 1
    finally:
        shutil.move(backup, full)
        # The backup kept the source's old time, which is older than the faulty build's
        # objects: without a new time the build would go on holding the fault.
        os.utime(full)
    rows.append((name, tests, verdict))
    print(f"{verdict:>24}  {name}", flush=True)

for preset in sorted(presets):
    run(["cmake", "--build", "--preset", preset])
print()
print("| fault | tests run (ctest -R) | result |")
print("|---|---|---|")
for name, tests, verdict in rows:
    print(f"| {name} | `{tests}` | {verdict} |")
print(f"\n{len(rows)} faults, {len(rows) - missed} caught, {time.time() - started:.0f} s")
sys.exit(1 if missed else 0)
PY
