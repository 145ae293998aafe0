// Comparing two tables' stored rows in place.
#pragma once

#include <cstring>

#include "core/base/Types.h"
#include "core/model/RowIndex.h"

namespace vx {

// Whether two tables hold the same rows in the same order, `size` meaningful
// bytes each: one comparison when both lie packed, else row by row.
inline bool sameRows(RowSpan a, RowSpan b, u32 size) {
    if (a.count != b.count) return false;
    if (!a.count) return true;
    if (a.stride == size && b.stride == size) return std::memcmp(a.first, b.first, u64(size) * a.count) == 0;
    for (u32 i = 0; i < a.count; ++i)
        if (std::memcmp(a.first + u64(i) * a.stride, b.first + u64(i) * b.stride, size) != 0) return false;
    return true;
}

}  // namespace vx
