// The power spectrum the amp and cabinet tests measure with (FFTW, double
// precision): `n` samples, each times `window[i]` when a window is given,
// zero-padded to `size` points; bins 0 to size/2.
#pragma once

#include <fftw3.h>

#include <vector>

#include "core/base/Types.h"

namespace vx::test {

inline std::vector<double> powerSpectrum(const f32* x, u32 n, u32 size, const double* window = nullptr) {
    std::vector<double> in(size, 0.0);
    for (u32 i = 0; i < n; ++i) in[i] = double(x[i]) * (window ? window[i] : 1.0);
    std::vector<fftw_complex> out(size / 2 + 1);
    fftw_plan plan = fftw_plan_dft_r2c_1d(int(size), in.data(), out.data(), FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    std::vector<double> power(size / 2 + 1);
    for (u32 k = 0; k <= size / 2; ++k) power[k] = out[k][0] * out[k][0] + out[k][1] * out[k][1];
    return power;
}

}  // namespace vx::test
