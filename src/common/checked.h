#pragma once

#include <cstdint>
#include <stdexcept>

// The program's own integer arithmetic never wraps around: an overflow is an error.
inline int32_t checkedAdd(int32_t a, int32_t b) {
    int32_t r;
    if (__builtin_add_overflow(a, b, &r))
        throw std::overflow_error("integer overflow");
    return r;
}

inline int32_t checkedSub(int32_t a, int32_t b) {
    int32_t r;
    if (__builtin_sub_overflow(a, b, &r))
        throw std::overflow_error("integer overflow");
    return r;
}
