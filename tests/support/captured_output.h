#pragma once
// Points the runtime's two streams at files for one in-process run and reads them back.

#include <string>

#include "tests/support/temp_dir.h"

namespace testing_support {

class CapturedOutput {
public:
    CapturedOutput();
    ~CapturedOutput();
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    std::string out() const;
    std::string err() const;

private:
    TempDir dir_;
    int out_fd_;
    int err_fd_;
};

}  // namespace testing_support
