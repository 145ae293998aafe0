// A stable sort over an Array, for orders that must keep equal items as they
// came (song order, picking order) without pulling in the standard library's
// allocating algorithms.
#pragma once

#include "core/base/Array.h"

namespace vx {

// A stable bottom-up merge sort of `items` by `less`; the scratch room comes
// from the array's own allocator.
template <class T, class Less>
void stableSort(Array<T>& items, Less less) {
    if (items.count < 2) return;
    Array<T> scratch;
    scratch.init(items.alloc);
    scratch.pushZeroed(items.count);
    for (u32 width = 1; width < items.count; width *= 2) {
        for (u32 lo = 0; lo < items.count; lo += 2 * width) {
            u32 mid = lo + width < items.count ? lo + width : items.count;
            u32 hi = lo + 2 * width < items.count ? lo + 2 * width : items.count;
            u32 a = lo, b = mid, k = lo;
            while (a < mid && b < hi) scratch[k++] = less(items[b], items[a]) ? items[b++] : items[a++];
            while (a < mid) scratch[k++] = items[a++];
            while (b < hi) scratch[k++] = items[b++];
        }
        for (u32 i = 0; i < items.count; ++i) items[i] = scratch[i];
    }
    scratch.release();
}

}  // namespace vx
