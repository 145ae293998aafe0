/*
 * Synthesizes the impulse responses of miked loudspeaker cabinets and keeps them in static tables.
 * A recipe becomes a magnitude curve in decibels with seeded random ripple, which is turned into a
 * minimum-phase response, levelled and stored. Room positions also get a decaying noise tail,
 * convolved with that direct sound and mixed to a set late-to-early ratio per band. The whole set
 * is computed once under a call_once, since the steps share global work arrays and transforms
 * without locks; the tails must exist before the rooms that use them. Lookups then only hand out
 * pointers into the tables.
 */
#include "core/audio/effects/Cabinets.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "core/audio/dsp/Approx.h"
#include "core/audio/dsp/Fft.h"

namespace vx {

const CabinetRoom kCabinetRooms[kRoomCount] = {
    {8192,
     {0.4393f, 0.4174f, 0.3993f, 0.3851f, 0.4178f, 0.4201f, 0.4192f, 0.3957f},
     {4.96f, 2.7f, 2.57f, 0.68f, 0.01f, -1.62f, -0.39f, 0.22f},
     7001},
    {4608,
     {0.1467f, 0.2062f, 0.2261f, 0.2015f, 0.2027f, 0.196f, 0.2099f, 0.2344f},
     {6.84f, 0.92f, -2.29f, 0.03f, -0.52f, -0.92f, -1.72f, -3.11f},
     7002},
};

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr u64 kMul = 6364136223846793005ull;
constexpr u64 kAdd = 1442695040888963407ull;
constexpr u64 kGolden = 11400714819323198485ull;
// The last point, 989, lies 10.3 octaves above 20 Hz, about 25.2 kHz, so the grid reaches past the
// 24 kHz top bin.
constexpr u32 kGrid = 990;        // ripple points, 1/96 octave apart from 20 Hz
// Must exceed the highest index the smoothing in makeRipple reads, 989 + 20 + 24 = 1033.
constexpr u32 kNoise = 1054;
constexpr u32 kSmallFft = 4096;
constexpr u32 kLargeFft = 16384;
// 6 ms at 48 kHz.
constexpr u32 kEarly = 288;       // samples counted as early sound
constexpr u32 kBands = 8;
constexpr double kLog2Of20 = 4.321928094887363;

// Scrambles a raw generator state and keeps 53 bits as a fraction. The added half step means the
// result is never 0, which keeps the logarithm in gaussian finite.
double uniformOf(u64 x) {
    u64 m = (x ^ (x >> 33)) * 18397679294719823053ull;
    return double((m >> 11) ^ (m >> 44)) * 0x1p-53 + 0.5 * 0x1p-53;
}

double gridHz(u32 l) { return plainExp2(kLog2Of20 + double(l) / 96.0); }

// Fills `ripple` with kGrid decibel offsets. The seed alone fixes the noise, so a recipe gives the
// same ripple on every run.
void makeRipple(const CabinetRecipe& recipe, double* ripple) {
    Random random{u64(recipe.seed) * kGolden + 1};
    double noise[kNoise];
    for (double& n : noise) n = random.gaussian();
    double taps[25], energy = 0;
    for (u32 i = 0; i < 25; ++i) {
        double d = double(i) - 12.0;
        taps[i] = plainExp(-d * d / (2 * 10.24));
        energy += taps[i] * taps[i];
    }
    // Dividing by the root of the kernel's energy keeps the smoothed noise at unit variance, so
    // the recipe's ripple values act directly as its deviation in decibels.
    double norm = std::sqrt(energy);
    double raw[kGrid];
    for (u32 l = 0; l < kGrid; ++l) {
        double shaped = 0;
        for (u32 i = 0; i < 25; ++i) shaped += noise[l + 20 + i] * taps[i];
        shaped /= norm;
        // Octaves above 176.78 Hz, used as a position in the recipe's ripple table: 353.55 Hz
        // gives 1 and so ripple[1], while h = 1.5 lies halfway between ripple[1] and ripple[2].
        // Both ends hold their outer value.
        double h = double(l) / 96.0 + kLog2Of20 - plainLog2(176.7767);
        double depth;
        if (h <= 0) {
            depth = recipe.ripple[0];
        } else if (h >= 6) {
            depth = recipe.ripple[6];
        } else {
            u32 b = u32(h);
            double t = h - double(b);
            depth = recipe.ripple[b] + (recipe.ripple[b + 1] - recipe.ripple[b]) * t;
        }
        // Fades the ripple in over one octave: none up to 100 Hz, full from 200 Hz.
        double g = plainLog2(gridHz(l)) - plainLog2(100.0);
        g = g < 0 ? 0 : g > 1 ? 1 : g;
        raw[l] = g * depth * shaped;
    }
    // Subtracts a 17-point moving average so that the ripple does not shift the broad curve of the
    // recipe. The window shrinks at the ends; point 0 averages points 0 to 8.
    for (u32 l = 0; l < kGrid; ++l) {
        u32 from = l >= 8 ? l - 8 : 0;
        u32 to = l + 8 < kGrid ? l + 8 : kGrid - 1;
        double sum = 0;
        for (u32 i = from; i <= to; ++i) sum += raw[i];
        ripple[l] = raw[l] - sum / double(to - from + 1);
    }
}

// Bins [lo, hi] of band b (centre 62.5 Hz · 2^b, one octave wide) for an
// n-point transform at 48 kHz, limited to below n/2; false when empty.
bool bandBins(u32 b, u32 n, u32* lo, u32* hi) {
    // For b = 4 and n = 4096 the band is 707.1 to 1414.2 Hz, or bins 61 to 120; band 5 starts at
    // bin 121, so neighbours share no bin.
    double fc = 62.5 * double(1u << b);
    double per = double(n) / kCabinetRate;
    double first = std::ceil(fc / 1.41421356 * per);
    double last = std::floor(fc * 1.41421356 * per);
    if (last > double(n / 2 - 1)) last = double(n / 2 - 1);
    if (first < 0) first = 0;
    if (last < first) return false;
    *lo = u32(first);
    *hi = u32(last);
    return true;
}

// Keeps bins [lo, hi] and their mirrors of `spectrum` in `out`, zero elsewhere.
void keepBand(const f32* spectrum, f32* out, u32 n, u32 lo, u32 hi) {
    // `out` is cleared first, so it must not be the same array as `spectrum`.
    std::memset(out, 0, u64(n) * 2 * sizeof(f32));
    for (u32 k = lo; k <= hi; ++k) {
        out[2 * k] = spectrum[2 * k];
        out[2 * k + 1] = spectrum[2 * k + 1];
        // Bin 0 has no mirror; n - 0 would index past the end of the array.
        if (k > 0) {
            out[2 * (n - k)] = spectrum[2 * (n - k)];
            out[2 * (n - k) + 1] = spectrum[2 * (n - k) + 1];
        }
    }
}

void realInto(f32* complex, const f32* real, u32 count, u32 n) {
    std::memset(complex, 0, u64(n) * 2 * sizeof(f32));
    for (u32 i = 0; i < count; ++i) complex[2 * i] = real[i];
}

// Process-wide results and work areas: computed once, read-only after.
f32 gResponses[kCabinetCount * kMicCount * kNearPositions][kCabinetLength];
f32 gRooms[kCabinetCount * kMicCount * kRoomCount][kRoomMaxLength];

// One room's noise tail split into bands, with each band's energy before and after kEarly samples.
// makeRoom uses the energies to work out how much of each band to add.
struct RoomTail {
    f32 band[kBands][kRoomMaxLength];
    f64 early[kBands];
    f64 late[kBands];
};
RoomTail gTails[kRoomCount];
// Sized for the large transform as interleaved real and imaginary parts; the small transform uses
// the front of the same arrays.
f32 gWorkA[2 * kLargeFft];
f32 gWorkB[2 * kLargeFft];
f32 gWorkC[2 * kLargeFft];
f32 gDirect[kCabinetLength];
Fft gSmall;
Fft gLarge;
std::once_flag gOnce;

// Shapes one noise sequence into all bands of a room: transform it once, then isolate each band,
// return it to time and apply that band's decay.
void makeTail(u32 room) {
    const CabinetRoom& r = kCabinetRooms[room];
    u32 length = r.length < kRoomMaxLength ? r.length : kRoomMaxLength;
    Random random{u64(r.seed) * kGolden + 7};
    std::memset(gWorkA, 0, sizeof(gWorkA));
    for (u32 j = 0; j < length; ++j) gWorkA[2 * j] = f32(random.gaussian());
    gLarge.forward(gWorkA);
    RoomTail& tail = gTails[room];
    for (u32 b = 0; b < kBands; ++b) {
        std::memset(tail.band[b], 0, sizeof(tail.band[b]));
        // Cleared before the skip below, so an empty band counts as a silent tail.
        tail.early[b] = tail.late[b] = 0;
        u32 lo, hi;
        if (!bandBins(b, kLargeFft, &lo, &hi)) continue;
        keepBand(gWorkA, gWorkB, kLargeFft, lo, hi);
        gLarge.inverse(gWorkB);
        for (u32 j = 0; j < length; ++j) {
            double t = double(j) / kCabinetRate;
            // A 2 ms rise times an exponential decay. 6.907755 is ln 1000, so at t = rt60 the
            // decay has reached 1/1000, or -60 dB.
            double envelope = (1 - plainExp(-t / 0.002)) * plainExp(-t * 6.907755 / double(r.rt60[b]));
            f32 v = f32(double(gWorkB[2 * j]) / double(kLargeFft) * envelope);
            tail.band[b][j] = v;
            if (j < kEarly)
                tail.early[b] += double(v) * double(v);
            else
                tail.late[b] += double(v) * double(v);
        }
    }
}

void makeAll() {
    // If a transform cannot be set up, the tables keep their zeros, and call_once does not run
    // this again because it returns normally.
    if (!gSmall.init(nullptr, kSmallFft) || !gLarge.init(nullptr, kLargeFft)) {
        gSmall.destroy();
        gLarge.destroy();
        return;
    }
    for (u32 room = 0; room < kRoomCount; ++room) makeTail(room);
    for (u32 c = 0; c < kCabinetCount; ++c) {
        for (u32 m = 0; m < kMicCount; ++m) {
            // Recipes are laid out as 45 per cabinet and 9 per microphone, near positions before
            // rooms; cabinet 1, microphone 1, position 0 is recipe 54. The table index on the left
            // of the output must match the one in cabinetResponse.
            for (u32 p = 0; p < kNearPositions; ++p)
                makeResponse(kCabinetRecipes[c * 45 + m * 9 + p], gResponses[(c * kMicCount + m) * kNearPositions + p],
                             gSmall, gWorkA);
            for (u32 room = 0; room < kRoomCount; ++room)
                makeRoom(c, m, room, gRooms[(c * kMicCount + m) * kRoomCount + room]);
        }
    }
    gSmall.destroy();
    gLarge.destroy();
}

}  // namespace

// Box-Muller: two generator steps give one normal value, the first for the radius and the second
// for the angle. Changing the number of steps per call changes every ripple and tail.
double Random::gaussian() {
    u64 s1 = kMul * state + kAdd;
    u64 s2 = kMul * s1 + kAdd;
    state = s2;
    return std::sqrt(-2.0 * plainLog(uniformOf(s1))) * plainCosine(2 * kPi * uniformOf(s2));
}

// Evaluates the recipe at f Hz as a power gain: a second-order high-pass, the peaking resonances
// and a low-pass multiply, then a noise-like floor is added. The tiny 1e-24 terms keep the
// quotients and the logarithm finite.
double recipeDb(const CabinetRecipe& recipe, double f) {
    double b = f / double(recipe.highPass);
    double c = b * b;
    double q = b / double(recipe.highPassQ);
    double p = (c * c + 1e-24) / ((1 - c) * (1 - c) + q * q + 1e-24);
    for (const CabinetResonance& r : recipe.resonances) {
        // At the resonance itself m = 1 and o = 0, so the factor becomes a to the fourth, which is
        // the full gain: 6 dB gives 10^0.6, about 3.98 in power.
        double a = plainPow10(double(r.gain) / 40.0);
        double m = f / double(r.frequency);
        double o = (1 - m * m) * (1 - m * m);
        double up = m * a / double(r.q), down = m / (a * double(r.q));
        p *= (o + up * up + 1e-24) / (o + down * down + 1e-24);
    }
    double x = f / double(recipe.lowPass);
    p *= plainPow(x * x + 1, -double(recipe.lowPassOrder));
    // The floor falls by `tilt` dB per octave, with 8 kHz as its reference, and fades out below
    // the high-pass frequency. Limiting f to 1 Hz keeps the power function away from zero.
    double floor = plainPow((f > 1 ? f : 1) / 8000.0, double(recipe.tilt) / -3.010299956639812) *
                   plainPow10(double(recipe.floor) / 10.0) * (c + 1e-24) / (c + 1 + 1e-24);
    return 10 * plainLog10(floor + p) + double(recipe.level);
}

// Scales a response to a mean power of 1 between 80 and 6000 Hz. Sampling points 2 % apart weights
// each octave equally rather than each bin. `scratch` needs 2n floats and is overwritten; `length`
// must not exceed n.
void levelResponse(f32* response, u32 length, const Fft& fft, f32* scratch) {
    u32 n = fft.n;
    realInto(scratch, response, length, n);
    fft.forward(scratch);
    double sum = 0;
    u32 count = 0;
    for (u32 k = 0;; ++k) {
        double hz = 80.0 * plainPow(1.02, double(k));
        // With n = 4096, 80 Hz falls at 6.83, so the power is read 83 % of the way from bin 6 to
        // bin 7.
        double at = hz * double(n) / kCabinetRate;
        u32 bin = u32(at);
        double t = at - double(bin);
        auto power = [&](u32 i) {
            double re = scratch[2 * i], im = scratch[2 * i + 1];
            return re * re + im * im + 1e-24;
        };
        sum += power(bin) + (power(bin + 1) - power(bin)) * t;
        ++count;
        if (80.0 * plainPow(1.02, double(k + 1)) > 6000.0) break;
    }
    double mean = sum / double(count);
    f32 scale = f32(1.0 / std::sqrt(mean));
    for (u32 i = 0; i < length; ++i) response[i] *= scale;
}

// Builds a minimum-phase response from the magnitude curve alone by way of the cepstrum. `fft`
// must be a kSmallFft-point transform, because n is fixed here, and `scratch` must hold 2n floats.
void makeResponse(const CabinetRecipe& recipe, f32* out, const Fft& fft, f32* scratch) {
    const u32 n = kSmallFft;
    double grid[kGrid];
    makeRipple(recipe, grid);
    for (u32 l = 0; l < kGrid; ++l) grid[l] += recipeDb(recipe, gridHz(l));
    std::memset(scratch, 0, u64(n) * 2 * sizeof(f32));
    for (u32 k = 0; k <= n / 2; ++k) {
        double hz = k == 0 ? 1.0 : double(k) * kCabinetRate / double(n);
        double db;
        if (hz < 20) {
            db = recipeDb(recipe, hz);
        } else {
            double at = (plainLog2(hz) - kLog2Of20) * 96.0;
            u32 l = u32(at);
            if (l >= kGrid - 1) {
                db = grid[kGrid - 1];
            } else {
                double t = at - double(l);
                db = grid[l] + (grid[l + 1] - grid[l]) * t;
            }
        }
        // ln(10)/20 turns decibels into the natural logarithm of the magnitude: 6 dB becomes
        // 0.691, and exp gives about 2.
        f32 v = f32(db * 0.11512925464970229);
        scratch[2 * k] = v;
        // Mirroring makes the log spectrum even, so its inverse is real. Bins 0 and n/2 are their
        // own mirrors.
        if (k != 0 && k != n / 2) scratch[2 * (n - k)] = v;
    }
    // Real cepstrum, folded to minimum phase.
    fft.inverse(scratch);
    const f32 scale = 1.0f / f32(n);
    for (u32 i = 0; i < n; ++i) {
        f32 v = scratch[2 * i] * scale;
        // Dropping the negative-time half and doubling the positive one leaves the log magnitude
        // unchanged as the real part of the next transform, while its imaginary part becomes the
        // minimum phase.
        if (i > n / 2) v = 0;
        else if (i != 0 && i != n / 2) v *= 2;
        scratch[2 * i] = v;
        scratch[2 * i + 1] = 0;
    }
    fft.forward(scratch);
    for (u32 k = 0; k < n; ++k) {
        double magnitude = plainExp(double(scratch[2 * k]));
        double phase = double(scratch[2 * k + 1]);
        scratch[2 * k] = f32(magnitude * plainCosine(phase));
        scratch[2 * k + 1] = f32(magnitude * plainSine(phase));
    }
    fft.inverse(scratch);
    for (u32 i = 0; i < kCabinetLength; ++i) out[i] = scratch[2 * i] * scale;
    // A half-cosine fade over samples 1536 to 2047, from 1 through 0.5 at 1792 to almost 0, so the
    // cut does not click.
    for (u32 i = 0; i < 512; ++i) out[1536 + i] *= f32((1 + plainCosine(kPi * double(i) / 512.0)) / 2);
    levelResponse(out, kCabinetLength, fft, scratch);
}

// Needs makeTail to have run for this room, and overwrites gDirect and all three work arrays.
// Returns the samples in use; the rest of the kRoomMaxLength row is zero.
u32 makeRoom(u32 cabinet, u32 microphone, u32 room, f32* out) {
    const CabinetRoom& r = kCabinetRooms[room];
    const RoomTail& tail = gTails[room];
    u32 length = r.length < kRoomMaxLength ? r.length : kRoomMaxLength;
    makeResponse(kCabinetRecipes[cabinet * 45 + microphone * 9 + kNearPositions + room], gDirect, gSmall, gWorkA);
    // The direct sound's early and late energy per band.
    double early[kBands] = {}, late[kBands] = {}, power[kBands] = {};
    realInto(gWorkA, gDirect, kCabinetLength, kSmallFft);
    gSmall.forward(gWorkA);
    for (u32 b = 0; b < kBands; ++b) {
        u32 lo, hi;
        if (!bandBins(b, kSmallFft, &lo, &hi)) continue;
        keepBand(gWorkA, gWorkB, kSmallFft, lo, hi);
        gSmall.inverse(gWorkB);
        for (u32 j = 0; j < kCabinetLength; ++j) {
            double v = double(gWorkB[2 * j]) / double(kSmallFft);
            (j < kEarly ? early[b] : late[b]) += v * v;
        }
    }
    // Its band power at the tails' resolution (the spectrum stays in gWorkC).
    realInto(gWorkC, gDirect, kCabinetLength, kLargeFft);
    gLarge.forward(gWorkC);
    for (u32 b = 0; b < kBands; ++b) {
        u32 lo, hi;
        if (!bandBins(b, kLargeFft, &lo, &hi)) continue;
        double sum = 0;
        for (u32 k = lo; k <= hi; ++k) {
            double re = gWorkC[2 * k], im = gWorkC[2 * k + 1];
            sum += re * re + im * im + 1e-24;
        }
        // Mean power of the direct sound in the band, which estimates how much the later
        // convolution scales the tail's energy there.
        power[b] = sum / double(hi - lo + 1);
    }
    // The tails mixed so each band's late-to-early ratio comes out as the room's.
    std::memset(gWorkA, 0, sizeof(gWorkA));
    for (u32 b = 0; b < kBands; ++b) {
        double h = plainPow10(double(r.ratio[b]) / 10.0);
        // Solves (late + k·tailLate·power) / (early + k·tailEarly·power) = h for k. With h = 2,
        // early 1, late 0.5, tail 1 late and 0.1 early and power 1, j is 0.8 and k is 1.875,
        // giving 2.375 / 1.1875 = 2.
        double j = (tail.late[b] - tail.early[b] * h) * power[b];
        double k = j > 0 ? (h * early[b] - late[b]) / j : 0;
        // No tail is added where the direct sound already meets the ratio or where adding tail
        // could not reach it.
        if (!(k > 0)) continue;
        // k is a gain in energy, so samples take its square root.
        f32 g = f32(std::sqrt(k));
        for (u32 i = 0; i < length; ++i) gWorkA[2 * i] += tail.band[b][i] * g;
    }
    gLarge.forward(gWorkA);
    for (u32 k = 0; k < kLargeFft; ++k) {
        // Multiplying the spectra convolves circularly; tail and direct sound together must fit in
        // kLargeFft samples or the end would wrap onto the start.
        f32 ar = gWorkA[2 * k], ai = gWorkA[2 * k + 1], br = gWorkC[2 * k], bi = gWorkC[2 * k + 1];
        gWorkA[2 * k] = ar * br - ai * bi;
        gWorkA[2 * k + 1] = ar * bi + ai * br;
    }
    gLarge.inverse(gWorkA);
    std::memset(out, 0, kRoomMaxLength * sizeof(f32));
    for (u32 i = 0; i < length; ++i)
        out[i] = gWorkA[2 * i] / f32(kLargeFft) + (i < kCabinetLength ? gDirect[i] : 0.0f);
    for (u32 i = 0; i < 96; ++i) out[length - 96 + i] *= f32((1 + plainCosine(kPi * double(i) / 96.0)) / 2);
    // Levelled last, after the mix and the fade, so that rooms match the near responses in
    // loudness.
    levelResponse(out, length, gLarge, gWorkB);
    return length;
}

// The first caller does all the synthesis and concurrent callers wait for it, so call this ahead
// of any time-critical use.
void prepareCabinets() { std::call_once(gOnce, makeAll); }

// Indices out of range fall back to 0, and `length` may be null. The pointer refers to static
// storage: the caller must not free it.
const f32* cabinetResponse(unsigned cabinet, unsigned microphone, unsigned position, unsigned* length) {
    prepareCabinets();
    if (cabinet >= kCabinetCount) cabinet = 0;
    if (microphone >= kMicCount) microphone = 0;
    if (position >= kPositionCount) position = 0;
    if (position < kNearPositions) {
        if (length) *length = kCabinetLength;
        return gResponses[(cabinet * kMicCount + microphone) * kNearPositions + position];
    }
    // Positions from kNearPositions on are rooms, the first of them room 0.
    u32 room = position - kNearPositions;
    if (length) *length = kCabinetRooms[room].length < kRoomMaxLength ? kCabinetRooms[room].length : kRoomMaxLength;
    return gRooms[(cabinet * kMicCount + microphone) * kRoomCount + room];
}

}  // namespace vx
