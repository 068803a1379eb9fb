#pragma once
// Names the cases of a parameterised table after their `name` member.

#include <string>

#include <gtest/gtest.h>

namespace testing_support {

struct CaseName {
    template <typename Param>
    std::string operator()(const testing::TestParamInfo<Param>& case_info) const {
        return case_info.param.name;
    }
};

}  // namespace testing_support
