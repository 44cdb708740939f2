// Hard-iron offset calibration: collects 22 well-spaced magnetometer points,
// fits a sphere through every set of four of them in a search spread over many
// calls, and takes the mean centre of the sound fits as the new offsets.
//
// Phases (sample_count):
//   0..21  collecting   a point is appended when it moved more than thr_step
//                       from the last stored one on some axis
//   22     searching    every call advances the search by Q - 1 combinations
//                       (Q = 7315 / search_cycles) and ignores its sample
//   end of search       <= 36 solutions: keep the odd points, back to 10
//                       >= 37 solutions: judge the spread, maybe accept, back to 0
#include <stdlib.h>

#include "compass_internal.h"

namespace {

constexpr int32_t kStepNumerator = 58;     // thr_step = 58/198 field units (73 counts
constexpr int32_t kStepDenominator = 198;  // for a 250-count unit)
constexpr int kLastIndex = kSampleStoreSize - 1;
constexpr uint16_t kMaxRejectedSolutions = 36;  // this many or fewer: search not judged
constexpr int kKeptPoints = 10;                 // points kept after a thin search
constexpr int64_t kSpreadNumerator = 160;       // thr_spread = 160 n u / 1055
constexpr int64_t kSpreadDenominator = 1055;
constexpr int64_t kQualityUnits = 4;           // t = 1055 spread / (4 n u)
constexpr float kAlwaysAcceptQuality = 30.0f;  // above this, offsets are always replaced
constexpr int64_t kMoveDivisorSquared = 16;    // a centre moved by more than u/4

void accept_solution() {
    CompassState &s = compass_state;
    s.solution_count = static_cast<uint16_t>(s.solution_count + 1);
    if (s.solution_count > s.best_solution_count) {
        s.best_solution_count = s.solution_count;
    }
    s.center_sum_x += s.candidate_center_x;
    s.center_sum_y += s.candidate_center_y;
    s.center_sum_z += s.candidate_center_z;
    if (s.first_solution != 0) {
        s.first_solution = 0;
        s.prev_center_x = s.candidate_center_x;
    }
    s.center_spread += abs(s.candidate_center_x - s.prev_center_x);
    s.prev_center_x = s.candidate_center_x;
}

// The products n u and spread reach beyond 32 bits for large field units, so
// they are formed in 64 bits (equal to the 32-bit results wherever those fit).
void judge_search() {
    CompassState &s = compass_state;
    const int64_t n = s.solution_count;
    const int64_t u = s.field_unit;
    const int64_t thr_spread = (kSpreadNumerator * n * u) / kSpreadDenominator;
    if (s.center_spread >= thr_spread) {
        return;  // the centres disagree; the current offsets stay
    }
    // center_spread < thr_spread implies u > 0, so the divisor is positive.
    int64_t t = (kSpreadDenominator * s.center_spread) / (kQualityUnits * n * u);
    if (t == 0) {
        // The spread is too small to measure against n: rated as t = 1, quality n.
        // (An unbounded value would become the stored accuracy level and block
        // every later save of better offsets.)
        t = 1;
    }
    const float quality = static_cast<float>(n / t);
    const int16_t mean_x = static_cast<int16_t>(s.center_sum_x / n);
    const int16_t mean_y = static_cast<int16_t>(s.center_sum_y / n);
    const int16_t mean_z = static_cast<int16_t>(s.center_sum_z / n);

    bool accept = quality > s.accuracy || quality > kAlwaysAcceptQuality;
    if (!accept && s.has_offsets != 0) {
        const int64_t dx = static_cast<int16_t>(s.offset_x - mean_x);
        const int64_t dy = static_cast<int16_t>(s.offset_y - mean_y);
        const int64_t dz = static_cast<int16_t>(s.offset_z - mean_z);
        accept = (dx * dx + dy * dy) + dz * dz > (u * u) / kMoveDivisorSquared;
    }
    if (accept) {
        s.offset_x = mean_x;
        s.offset_y = mean_y;
        s.offset_z = mean_z;
        s.has_offsets = 1;
        s.accuracy = quality;
    }
}

void finish_search() {
    CompassState &s = compass_state;
    if (s.solution_count <= kMaxRejectedSolutions) {
        for (int i = 0; i < kKeptPoints; ++i) {
            s.sample_store[i] = s.sample_store[2 * i + 1];
        }
        s.sample_count = kKeptPoints;
    } else {
        judge_search();
        s.sample_count = 0;
    }
    s.search_step = 0;
    s.first_solution = 1;
    s.search_a = 0;
    s.search_b = 1;
    s.search_c = 2;
    s.search_d = 3;
    s.candidate_center_x = 0;
    s.candidate_center_y = 0;
    s.candidate_center_z = 0;
    s.solution_count = 0;
    s.center_sum_x = 0;
    s.center_sum_y = 0;
    s.center_sum_z = 0;
    s.center_spread = 0;
}

bool moved_enough(const CompassSample &p, const CompassSample &sample) {
    const int32_t thr_step = (kStepNumerator * compass_state.field_unit) / kStepDenominator;
    return abs(p.mag_x - sample.mag_x) > thr_step || abs(p.mag_y - sample.mag_y) > thr_step ||
           abs(p.mag_z - sample.mag_z) > thr_step;
}

}  // namespace

void compass_calibrate_step(CompassSample sample) {
    CompassState &s = compass_state;
    if (s.sample_count == 0) {
        s.sample_store[0] = sample;
        s.sample_count = 1;
    } else if (s.sample_count <= kLastIndex) {
        if (moved_enough(s.sample_store[s.sample_count - 1], sample)) {
            s.sample_store[s.sample_count] = sample;
            s.sample_count = static_cast<uint8_t>(s.sample_count + 1);
        }
    }
    if (s.sample_count != kSampleStoreSize) {
        return;
    }

    // Resumable walk over a < b < c < d in lexicographic order. Each call pauses
    // at the entry whose step number k has k mod Q == Q - 1 and retries that
    // same combination on the next call. compass_set_parameter keeps
    // search_cycles within 1..3657, so Q >= 2. The position is kept in locals
    // and stored back when the call pauses or the search ends.
    const int32_t q = kSearchCombinations / s.search_cycles;
    calib_cache_sync();
    const FitLimits limits = calib_limits();
    int32_t k = s.search_step;
    int a = s.search_a;
    int b = s.search_b;
    int c = s.search_c;
    int d = s.search_d;
    while (a <= kLastIndex) {
        while (b <= kLastIndex) {
            while (c <= kLastIndex) {
                while (d <= kLastIndex) {
                    const bool pause = k % q == q - 1;
                    k = k + 1;
                    if (pause) {
                        s.search_step = k;
                        s.search_a = static_cast<uint8_t>(a);
                        s.search_b = static_cast<uint8_t>(b);
                        s.search_c = static_cast<uint8_t>(c);
                        s.search_d = static_cast<uint8_t>(d);
                        return;
                    }
                    if (calib_combination_fits(limits, static_cast<uint8_t>(a),
                                               static_cast<uint8_t>(b), static_cast<uint8_t>(c),
                                               static_cast<uint8_t>(d)) != 0) {
                        accept_solution();
                    }
                    d = d + 1;
                }
                c = c + 1;
                d = c + 1;
            }
            b = b + 1;
            c = b + 1;
            d = c + 1;
        }
        a = a + 1;
        b = a + 1;
        c = b + 1;
        d = c + 1;
    }
    s.search_step = k;
    finish_search();
}
