// The preference store for hosts without CoreFoundation: one JSON object a domain, in
// $XDG_CONFIG_HOME/cfpreferences/D.json (an absolute XDG_CONFIG_HOME), else
// $HOME/.config/cfpreferences/D.json. Every read goes to the file; a set rewrites it beside
// the old one and renames it over, under a lock, and never touches a file it cannot parse.

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "apple/substitute/control.h"
#include "apple/substitute/internal.h"
#include "apple/substitute/objects.h"
#include "runtime/descriptor.h"

namespace substitute {
namespace {

using runtime::Descriptor;

using Json = nlohmann::ordered_json;

std::deque<PrefValue> scripted_reads;
long read_count = 0;
bool synchronize_result = true;

const std::string& text_of(CFStringRef string) {
    return static_cast<const OpaqueCFString*>(object_of(string))->utf8;
}

bool is_current_user_any_host(CFStringRef user, CFStringRef host) {
    return user == kCFPreferencesCurrentUser && host == kCFPreferencesAnyHost;
}

std::string config_home() {
    const char* xdg = getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') return xdg;
    const char* home = getenv("HOME");
    if (home != nullptr && home[0] != '\0') return std::string(home) + "/.config";
    return {};
}

bool make_folders(const std::string& folder) {
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string prefix = folder.substr(0, slash);
        if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

// Nullopt when the file is missing; otherwise its bytes, or nullopt plus `unreadable`.
std::optional<std::string> read_file(const std::string& path, bool& unreadable) {
    unreadable = false;
    Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        unreadable = errno != ENOENT;
        return std::nullopt;
    }
    std::string bytes;
    char buffer[16384];
    for (;;) {
        ssize_t n = read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            unreadable = true;
            return std::nullopt;
        }
        if (n == 0) return bytes;
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

// The domain's object, or nullopt when the file is missing, unreadable or not an object.
std::optional<Json> load_domain(const std::string& path, bool& exists_but_unusable) {
    bool unreadable = false;
    std::optional<std::string> bytes = read_file(path, unreadable);
    exists_but_unusable = unreadable;
    if (!bytes) return std::nullopt;
    Json parsed = Json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object()) {
        exists_but_unusable = true;
        return std::nullopt;
    }
    return parsed;
}

PrefValue value_of(const Json& member) {
    switch (member.type()) {
        case Json::value_t::number_integer: return PrefValue::of_integer(member.get<std::int64_t>());
        case Json::value_t::number_unsigned: {
            const auto value = member.get<std::uint64_t>();
            if (value > static_cast<std::uint64_t>(INT64_MAX)) return PrefValue::other();
            return PrefValue::of_integer(static_cast<std::int64_t>(value));
        }
        case Json::value_t::number_float: return PrefValue::of_real(member.get<double>());
        case Json::value_t::string: return PrefValue::of_text(member.get<std::string>());
        case Json::value_t::boolean: return PrefValue::of_truth(member.get<bool>());
        default: return PrefValue::other();
    }
}

Json json_of(CFPropertyListRef value) {
    const Object* object = object_of(value);
    switch (object->type_id) {
        case kNumberTypeId: {
            const auto& number = static_cast<const OpaqueCFNumber&>(*object);
            return number.is_integer() ? Json(number.integer) : Json(number.real);
        }
        case kStringTypeId: return Json(static_cast<const OpaqueCFString&>(*object).utf8);
        case kBooleanTypeId: return Json(static_cast<const OpaqueCFBoolean&>(*object).value);
        default: return Json(nullptr);
    }
}

bool write_whole(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Readers see the old file or the new one, never a part of either.
void replace_file(const std::string& path, const Json& domain) {
    const std::string temporary = path + ".tmp." + std::to_string(getpid());
    const std::string bytes =
        domain.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    bool written;
    {
        Descriptor file(open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (file.get() < 0) return;
        written = write_whole(file.get(), bytes) && fsync(file.get()) == 0;
    }
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) unlink(temporary.c_str());
}

}  // namespace

std::string preference_file(std::string_view domain) {
    const std::string home = config_home();
    if (home.empty()) return {};
    return home + "/cfpreferences/" + std::string(domain) + ".json";
}

namespace {

void set_value(const std::string& domain_name, const std::string& key, CFPropertyListRef value) {
    const std::string path = preference_file(domain_name);
    if (path.empty() || !make_folders(path.substr(0, path.rfind('/')))) return;
    // Held across read-modify-write, so a concurrent set of another key is not lost.
    Descriptor lock(open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.get() < 0) return;
    while (flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return;
    }
    bool unusable = false;
    std::optional<Json> domain = load_domain(path, unusable);
    if (unusable) return;
    if (!domain) domain = Json::object();
    if (value == nullptr) {
        domain->erase(key);
    } else {
        (*domain)[key] = json_of(value);
    }
    replace_file(path, *domain);
}

bool usable_domain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

void reset_preference_controls() {
    scripted_reads.clear();
    read_count = 0;
    synchronize_result = true;
}

void set_synchronize_result(bool result) { synchronize_result = result; }

void script_preference_reads(std::vector<PrefValue> reads) {
    scripted_reads.assign(reads.begin(), reads.end());
}

long preference_reads() { return read_count; }

PrefValue stored_preference(std::string_view domain, std::string_view key) {
    bool unusable = false;
    std::optional<Json> object = load_domain(preference_file(domain), unusable);
    if (!object) return PrefValue::absent();
    auto member = object->find(std::string(key));
    return member == object->end() ? PrefValue::absent() : value_of(*member);
}

}  // namespace substitute

extern "C" {

const CFStringRef kCFPreferencesCurrentUser =
    new OpaqueCFString("kCFPreferencesCurrentUser", /*is_constant=*/true);
const CFStringRef kCFPreferencesAnyHost =
    new OpaqueCFString("kCFPreferencesAnyHost", /*is_constant=*/true);

CFPropertyListRef CFPreferencesCopyValue(CFStringRef key, CFStringRef applicationID,
                                         CFStringRef userName, CFStringRef hostName) {
    ++substitute::read_count;
    if (!substitute::scripted_reads.empty()) {
        substitute::PrefValue next = std::move(substitute::scripted_reads.front());
        substitute::scripted_reads.pop_front();
        return substitute::make_value(next);
    }
    const std::string& domain = substitute::text_of(applicationID);
    if (!substitute::is_current_user_any_host(userName, hostName) ||
        !substitute::usable_domain_name(domain)) {
        return nullptr;
    }
    return substitute::make_value(
        substitute::stored_preference(domain, substitute::text_of(key)));
}

void CFPreferencesSetValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID,
                           CFStringRef userName, CFStringRef hostName) {
    const std::string& domain = substitute::text_of(applicationID);
    if (!substitute::is_current_user_any_host(userName, hostName) ||
        !substitute::usable_domain_name(domain)) {
        return;
    }
    substitute::set_value(domain, substitute::text_of(key), value);
}

Boolean CFPreferencesAppSynchronize(CFStringRef) { return substitute::synchronize_result; }

}  // extern "C"

