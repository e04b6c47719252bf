// Names for the cases of parameterised tests. Without one, ctest shows each case by its parameter's
// raw bytes, pointers included, so a case's name changes from run to run.
#pragma once

#include <string>
#include <string_view>

namespace dstest {

// "a drive other than C:" becomes "ADriveOtherThanC": each word capitalised, everything but ASCII
// letters and digits dropped, as gtest's names allow.
inline std::string caseName(std::string_view text) {
    std::string name;
    bool wordStart = true;
    for (char c : text) {
        bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z', digit = c >= '0' && c <= '9';
        if (!lower && !upper && !digit) {
            wordStart = true;
            continue;
        }
        name += wordStart && lower ? static_cast<char>(c - 'a' + 'A') : c;
        wordStart = false;
    }
    return name.empty() ? std::string("Unnamed") : name;
}

// The fourth argument of INSTANTIATE_TEST_SUITE_P for a table whose cases say `why` they are there.
struct NameByWhy {
    template <class Info>
    std::string operator()(const Info& info) const {
        return caseName(info.param.why);
    }
};

// The same for a parameter that is itself a short text, such as a requester's name.
struct NameByText {
    template <class Info>
    std::string operator()(const Info& info) const {
        return caseName(info.param);
    }
};

}  // namespace dstest
