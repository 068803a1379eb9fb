/*
 * Gives a test a uniquely named folder whose whole tree goes when the object is destroyed, plus
 * small file helpers. A failed mkdtemp throws, whereas a file or folder that cannot be opened just
 * reads or lists as empty.
 */
#include "tests/support/temp_dir.h"

#include <dirent.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    // A relative or empty TMPDIR gives way to /tmp, so the path stays valid if the working
    // directory changes.
    std::string pattern = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") +
                          "/helpers-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // FTW_DEPTH visits contents before their folder, as remove takes only empty folders; FTW_PHYS
    // removes a symbolic link itself instead of following it.
    nftw(
        path_.c_str(),
        [](const char* entry, const struct stat*, int, FTW*) { return remove(entry); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool file_exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

}  // namespace testing_support

namespace testing_support {

void make_folder(const std::string& path) { mkdir(path.c_str(), 0700); }

std::vector<std::string> list_folder(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* folder = opendir(path.c_str())) {
        while (const dirent* entry = readdir(folder)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(folder);
    }
    return names;
}

}  // namespace testing_support
