#pragma once
// Owns one file descriptor and closes it once; moves hand it on.

#include <unistd.h>

#include <utility>

namespace runtime {

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) adopt(std::exchange(other.fd_, -1));
        return *this;
    }

    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    // Hands the descriptor over (to a DIR, say), closing nothing.
    int release() { return std::exchange(fd_, -1); }
    void adopt(int fd) {
        reset();
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

}  // namespace runtime
