// Point collection, the resumable search's pacing and the judgement of a
// finished search.
#include <vector>

#include "compass_fixture.h"

namespace {

constexpr int kPoints = kSampleStoreSize;

// Points on a line: every plane through three of them is degenerate, so a
// search over them finds no solution and its results are what a test sets.
void fill_collinear_store() {
    for (int i = 0; i < kPoints; ++i) {
        compass_state.sample_store[i] =
            make_sample(0, 0, 1000, static_cast<int16_t>(100 * i), 0, 0, /*time_ms=*/i);
    }
    compass_state.sample_count = kPoints;
}

// Number of four-point combinations that come before (a, b, c, d) in the
// search order, i.e. how many the search has tried.
int combinations_before(int a, int b, int c, int d) {
    const std::vector<int> next = {a, b, c, d};
    int count = 0;
    for (int i = 0; i < kPoints; ++i) {
        for (int j = i + 1; j < kPoints; ++j) {
            for (int k = j + 1; k < kPoints; ++k) {
                for (int l = k + 1; l < kPoints; ++l) {
                    if (std::vector<int>{i, j, k, l} < next) {
                        ++count;
                    }
                }
            }
        }
    }
    return count;
}

int combinations_tried() {
    const CompassState &s = compass_state;
    return combinations_before(s.search_a, s.search_b, s.search_c, s.search_d);
}

TEST_F(CompassTest, PointIsStoredOnlyWhenItMovedMoreThanThreshold) {
    struct Case {
        int16_t mx, my, mz;
        bool stored;
    };
    // Last stored point (100, 100, 100); thr_step = 58 * 250 / 198 = 73 counts.
    const Case cases[] = {
        {173, 173, 173, false}, {27, 27, 27, false},  {174, 173, 173, true},
        {173, 174, 173, true},  {173, 173, 26, true}, {100, 100, 100, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.mx << " " << c.my << " " << c.mz);
        compass_init(kGravityCounts, kFieldRange);
        compass_calibrate_step(mag_point(100, 100, 100));
        ASSERT_EQ(compass_state.sample_count, 1);
        compass_calibrate_step(mag_point(c.mx, c.my, c.mz));
        EXPECT_EQ(compass_state.sample_count, c.stored ? 2 : 1);
        if (c.stored) {
            EXPECT_EQ(compass_state.sample_store[1].mag_x, c.mx);
            EXPECT_EQ(compass_state.sample_store[1].mag_z, c.mz);
        }
    }
}

TEST_F(CompassTest, SamplesAreIgnoredWhileSearching) {
    fill_collinear_store();
    compass_calibrate_step(mag_point(-5000, 5000, 5000));
    EXPECT_EQ(compass_state.sample_count, kPoints);
    for (int i = 0; i < kPoints; ++i) {
        EXPECT_EQ(compass_state.sample_store[i].mag_x, 100 * i);
    }
}

// A call tries Q - 1 combinations (Q = 7315 / search_cycles), pausing before the
// next one, which it retries on the following call.
TEST_F(CompassTest, SearchPacing) {
    struct Case {
        float search_cycles;
        int per_call;
        int calls;
    };
    const Case cases[] = {
        {150.0f, 47, 156}, {100.0f, 72, 102}, {3657.0f, 1, 7315}, {1.0f, 7314, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.search_cycles);
        compass_state = CompassState{};
        compass_init(kGravityCounts, kFieldRange);
        compass_set_parameter(COMPASS_PARAM_SEARCH_CYCLES, c.search_cycles);
        fill_collinear_store();
        compass_state.sample_count = kPoints - 1;
        // The call that stores the 22nd point starts the search.
        compass_calibrate_step(mag_point(-5000, 0, 0));
        ASSERT_EQ(compass_state.sample_count, kPoints);
        EXPECT_EQ(combinations_tried(), c.per_call);
        for (int call = 2; call < c.calls; ++call) {
            compass_calibrate_step(mag_point(0, 0, 0));
        }
        EXPECT_EQ(compass_state.sample_count, kPoints);
        EXPECT_EQ(combinations_tried(), (c.calls - 1) * c.per_call);
        compass_calibrate_step(mag_point(0, 0, 0));
        // Finished: no solutions, so the store keeps 10 points.
        EXPECT_EQ(compass_state.sample_count, 10);
        EXPECT_EQ(compass_state.search_step, 0);
        EXPECT_EQ(combinations_tried(), 0);
    }
}

// Puts the search just before its last combination with the given results.
void finish_search_with(uint16_t n, int32_t spread, int32_t sum_x, int32_t sum_y, int32_t sum_z) {
    CompassState &s = compass_state;
    fill_collinear_store();
    s.search_a = 18;
    s.search_b = 19;
    s.search_c = 20;
    s.search_d = 21;
    s.search_step = 0;
    s.solution_count = n;
    s.best_solution_count = n;
    s.center_spread = spread;
    s.center_sum_x = sum_x;
    s.center_sum_y = sum_y;
    s.center_sum_z = sum_z;
    s.first_solution = 0;
    s.candidate_center_x = 5;
    compass_calibrate_step(mag_point(0, 0, 0));
}

void expect_search_reset() {
    const CompassState &s = compass_state;
    EXPECT_EQ(s.search_step, 0);
    EXPECT_EQ(s.first_solution, 1);
    EXPECT_EQ(s.search_a, 0);
    EXPECT_EQ(s.search_b, 1);
    EXPECT_EQ(s.search_c, 2);
    EXPECT_EQ(s.search_d, 3);
    EXPECT_EQ(s.candidate_center_x, 0);
    EXPECT_EQ(s.solution_count, 0);
    EXPECT_EQ(s.center_sum_x, 0);
    EXPECT_EQ(s.center_sum_z, 0);
    EXPECT_EQ(s.center_spread, 0);
}

TEST_F(CompassTest, ThinSearchKeepsOddPoints) {
    finish_search_with(36, 0, 3600, 3600, 3600);
    EXPECT_EQ(compass_state.sample_count, 10);
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(compass_state.sample_store[i].mag_x, 100 * (2 * i + 1));
        EXPECT_EQ(compass_state.sample_store[i].time_ms, 2 * i + 1);
    }
    EXPECT_EQ(compass_has_offsets(), 0);
    EXPECT_EQ(compass_state.best_solution_count, 36);
    expect_search_reset();
}

TEST_F(CompassTest, JudgedSearchEmptiesStore) {
    finish_search_with(37, 0, 3700, 3700, 3700);
    EXPECT_EQ(compass_state.sample_count, 0);
    EXPECT_EQ(compass_has_offsets(), 1);
    EXPECT_EQ(compass_state.best_solution_count, 37);
    expect_search_reset();
}

// Judging a search of n >= 37 solutions with field unit 250:
// thr_spread = 160 n u / 1055, t = 1055 spread / (4 n u), quality = n / t.
TEST_F(CompassTest, JudgeSearch) {
    struct Case {
        const char *what;
        uint16_t n;
        int32_t spread;
        int32_t sum_x, sum_y, sum_z;
        bool has_offsets;
        int16_t offset_x;  // y and z offsets equal the mean when set
        float accuracy;
        bool accepted;
        float quality;
    };
    const Case cases[] = {
        {"quality 20 over no offsets", 100, 500, 12000, -8000, 30000, false, 0, 0.0f, true, 20.0f},
        {"spread far above limit", 100, 4000, 12000, -8000, 30000, false, 0, 0.0f, false, 0.0f},
        {"spread at limit 3791", 100, 3791, 12000, -8000, 30000, false, 0, 0.0f, false, 0.0f},
        {"spread just below limit", 100, 3790, 12000, -8000, 30000, false, 0, 0.0f, true, 2.0f},
        {"t = 0 rated as t = 1", 100, 94, 12000, -8000, 30000, false, 0, 0.0f, true, 100.0f},
        {"no spread at all", 100, 0, 12000, -8000, 30000, false, 0, 0.0f, true, 100.0f},
        {"quality 31 beats higher accuracy", 62, 120, 7440, -4960, 18600, true, 120, 50.0f, true,
         31.0f},
        {"quality 30 below accuracy", 60, 120, 7200, -4800, 18000, true, 120, 50.0f, false, 0.0f},
        {"lower quality, centre moved", 100, 500, 12000, -8000, 30000, true, 183, 25.0f, true,
         20.0f},
        {"lower quality, centre kept", 100, 500, 12000, -8000, 30000, true, 182, 25.0f, false,
         0.0f},
        {"quality 0, centre moved", 37, 1401, 4440, -2960, 11100, true, 50, 0.0f, true, 0.0f},
        {"quality 0, centre kept", 37, 1401, 4440, -2960, 11100, true, 110, 0.0f, false, 0.0f},
        {"quality 0, no offsets", 37, 1401, 4440, -2960, 11100, false, 0, 0.0f, false, 0.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        compass_state = CompassState{};
        compass_init(kGravityCounts, kFieldRange);
        const int16_t mean_y = static_cast<int16_t>(c.sum_y / c.n);
        const int16_t mean_z = static_cast<int16_t>(c.sum_z / c.n);
        if (c.has_offsets) {
            compass_set_offsets(c.offset_x, mean_y, mean_z);
        }
        compass_state.accuracy = c.accuracy;
        finish_search_with(c.n, c.spread, c.sum_x, c.sum_y, c.sum_z);
        EXPECT_EQ(compass_state.sample_count, 0);
        int16_t x = 0, y = 0, z = 0;
        compass_get_offsets(&x, &y, &z);
        if (c.accepted) {
            EXPECT_EQ(compass_has_offsets(), 1);
            EXPECT_EQ(x, 120);
            EXPECT_EQ(y, -80);
            EXPECT_EQ(z, 300);
            EXPECT_EQ(compass_get_accuracy(), c.quality);
        } else {
            EXPECT_EQ(compass_has_offsets(), c.has_offsets ? 1 : 0);
            EXPECT_EQ(x, c.has_offsets ? c.offset_x : 0);
            EXPECT_EQ(compass_get_accuracy(), c.accuracy);
        }
    }
}

TEST_F(CompassTest, MeanCentreTruncatesTowardZero) {
    finish_search_with(100, 0, -1099, 1099, -99);
    int16_t x = 0, y = 0, z = 0;
    compass_get_offsets(&x, &y, &z);
    EXPECT_EQ(x, -10);
    EXPECT_EQ(y, 10);
    EXPECT_EQ(z, 0);
}

// Large field units make 160 n u exceed 32 bits; the threshold is still exact.
TEST_F(CompassTest, JudgeSearchWithLargeFieldUnit) {
    compass_init(kGravityCounts, 32000);  // u = 8000
    // thr_spread = 160 * 7000 * 8000 / 1055 = 8492890; t = 1055 * 8492889 / (4 * 7000 * 8000) = 39.
    finish_search_with(7000, 8492889, 7000, 14000, 21000);
    EXPECT_EQ(compass_has_offsets(), 1);
    EXPECT_EQ(compass_get_accuracy(), 179.0f);
    compass_state.accuracy = 1000.0f;
    finish_search_with(7000, 8492890, 7000, 14000, -21000);
    int16_t x = 0, y = 0, z = 0;
    compass_get_offsets(&x, &y, &z);
    EXPECT_EQ(z, 3);
}

}  // namespace
