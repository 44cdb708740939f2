// Point collection, the resumable search's pacing and the judgement of a
// finished search.
#include <cmath>
#include <vector>

#include "compass_fixture.h"
#include "sphere_fit_direct.h"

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

// Two exact spheres far apart: centre A through points 0, 1, 2 and any of
// the nine copies 3..11 of its fourth point, centre B through points 12, 13, 14
// and any of the seven copies 15..21. A set with two equal points fails a plane
// test and a set mixing both spheres has a radius beyond 4 field units, so the
// search accepts exactly 9 fits of A, then 7 of B.
TEST_F(CompassTest, SearchAccumulatesAcceptedFits) {
    const int16_t a[3] = {120, -80, 300};
    const int16_t b[3] = {150, 5000, 300};  // differs from A by 30 in x, 5080 in y
    // Radius 450 = 50 * |(1, 4, 8)| = 50 * |(4, 4, 7)|.
    const int16_t shell[4][3] = {
        {50, 200, 400}, {-200, 400, 50}, {400, -50, 200}, {-200, -350, -200}};
    auto on = [](const int16_t *c, const int16_t *v) {
        return mag_point(static_cast<int16_t>(c[0] + v[0]), static_cast<int16_t>(c[1] + v[1]),
                         static_cast<int16_t>(c[2] + v[2]));
    };
    CompassState &s = compass_state;
    for (int i = 0; i < kPoints; ++i) {
        const bool in_a = i < 12;
        const int k = in_a ? (i < 3 ? i : 3) : (i < 15 ? i - 12 : 3);
        s.sample_store[i] = on(in_a ? a : b, shell[k]);
    }
    // The fits themselves are exact.
    ASSERT_EQ(calib_sphere_center(0, 1, 2, 3), 1);
    ASSERT_EQ(s.candidate_center_x, a[0]);
    ASSERT_EQ(s.candidate_center_y, a[1]);
    ASSERT_EQ(calib_sphere_center(12, 13, 14, 15), 1);
    ASSERT_EQ(s.candidate_center_x, b[0]);
    ASSERT_EQ(s.candidate_center_y, b[1]);
    ASSERT_EQ(s.candidate_center_z, b[2]);

    // One call runs all but the last combination (Q = 7315), before judging.
    compass_set_parameter(COMPASS_PARAM_SEARCH_CYCLES, 1.0f);
    s.sample_count = kPoints;
    compass_calibrate_step(mag_point(0, 0, 0));
    ASSERT_EQ(combinations_tried(), 7314);
    EXPECT_EQ(s.solution_count, 16);
    EXPECT_EQ(s.best_solution_count, 16);
    EXPECT_EQ(s.center_sum_x, 9 * a[0] + 7 * b[0]);
    EXPECT_EQ(s.center_sum_y, 9 * a[1] + 7 * b[1]);
    EXPECT_EQ(s.center_sum_z, 9 * a[2] + 7 * b[2]);
    // Only x enters the spread; the first fit starts it at 0.
    EXPECT_EQ(s.center_spread, 30);
    EXPECT_EQ(s.first_solution, 0);
    EXPECT_EQ(s.prev_center_x, b[0]);

    // 16 solutions are too few: the store is halved and the search starts over.
    compass_calibrate_step(mag_point(0, 0, 0));
    EXPECT_EQ(s.sample_count, 10);
    EXPECT_EQ(compass_has_offsets(), 0);
    EXPECT_EQ(compass_get_calibration_progress(), 44);
    EXPECT_EQ(s.first_solution, 1);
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
        bool has_offsets;
        int16_t move[3];  // offsets minus the mean centre (120, -80, 300), when set
        float accuracy;
        bool accepted;
        float quality;
    };
    const Case cases[] = {
        {"quality 20 over no offsets", 100, 500, false, {0, 0, 0}, 0.0f, true, 20.0f},
        {"spread far above limit", 100, 4000, false, {0, 0, 0}, 0.0f, false, 0.0f},
        {"spread at limit 3791", 100, 3791, false, {0, 0, 0}, 0.0f, false, 0.0f},
        {"spread just below limit", 100, 3790, false, {0, 0, 0}, 0.0f, true, 2.0f},
        {"t = 0 rated as t = 1", 100, 94, false, {0, 0, 0}, 0.0f, true, 100.0f},
        {"no spread at all", 100, 0, false, {0, 0, 0}, 0.0f, true, 100.0f},
        {"quality 31 beats higher accuracy", 62, 120, true, {0, 0, 0}, 50.0f, true, 31.0f},
        {"quality 30 below accuracy", 60, 120, true, {0, 0, 0}, 50.0f, false, 0.0f},
        // (u / 4)^2 = 3906 for u = 250.
        {"lower quality, moved 63", 100, 500, true, {63, 0, 0}, 25.0f, true, 20.0f},
        {"lower quality, moved 62", 100, 500, true, {62, 0, 0}, 25.0f, false, 0.0f},
        {"lower quality, moved by 3906", 100, 500, true, {61, 8, -11}, 25.0f, false, 0.0f},
        {"lower quality, moved by 3907", 100, 500, true, {55, -21, 21}, 25.0f, true, 20.0f},
        {"quality 0, centre moved", 37, 1401, true, {-70, 0, 0}, 0.0f, true, 0.0f},
        {"quality 0, centre kept", 37, 1401, true, {-10, 0, 0}, 0.0f, false, 0.0f},
        {"quality 0, no offsets", 37, 1401, false, {0, 0, 0}, 0.0f, false, 0.0f},
    };
    const int16_t mean[3] = {120, -80, 300};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        compass_state = CompassState{};
        compass_init(kGravityCounts, kFieldRange);
        int16_t offsets[3] = {0, 0, 0};
        if (c.has_offsets) {
            for (int i = 0; i < 3; ++i) {
                offsets[i] = static_cast<int16_t>(mean[i] + c.move[i]);
            }
            compass_set_offsets(offsets[0], offsets[1], offsets[2]);
        }
        compass_state.accuracy = c.accuracy;
        finish_search_with(c.n, c.spread, mean[0] * c.n, mean[1] * c.n, mean[2] * c.n);
        EXPECT_EQ(compass_state.sample_count, 0);
        int16_t got[3] = {0, 0, 0};
        compass_get_offsets(&got[0], &got[1], &got[2]);
        EXPECT_EQ(compass_has_offsets(), c.accepted || c.has_offsets ? 1 : 0);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(got[i], c.accepted ? mean[i] : offsets[i]);
        }
        EXPECT_EQ(compass_get_accuracy(), c.accepted ? c.quality : c.accuracy);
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

// Noisy points on a sphere of 2 field units about centre: most four-point
// sets pass the plane tests and many fits are accepted. Deterministic.
std::vector<CompassSample> sphere_points(int16_t cx, int16_t cy, int16_t cz, uint32_t seed) {
    std::vector<CompassSample> points;
    uint32_t r = seed;
    auto next = [&r](int32_t range) {
        r = r * 1664525u + 1013904223u;
        return static_cast<int32_t>((r >> 8) % static_cast<uint32_t>(2 * range + 1)) - range;
    };
    for (int i = 0; i < kPoints; ++i) {
        const int32_t v[3] = {next(500), next(500), next(500)};
        const double len = std::sqrt(static_cast<double>(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
        const double scale = len > 0.0 ? 500.0 / len : 0.0;
        points.push_back(mag_point(static_cast<int16_t>(cx + std::lround(v[0] * scale) + next(8)),
                                   static_cast<int16_t>(cy + std::lround(v[1] * scale) + next(8)),
                                   static_cast<int16_t>(cz + std::lround(v[2] * scale) + next(8))));
    }
    return points;
}

void store_points(const std::vector<CompassSample> &points) {
    for (int i = 0; i < kPoints; ++i) {
        compass_state.sample_store[i] = points[i];
    }
    compass_state.sample_count = kPoints;
}

// Everything a search step produces.
void expect_same_search_state(const CompassState &a, const CompassState &b) {
    EXPECT_EQ(a.solution_count, b.solution_count);
    EXPECT_EQ(a.best_solution_count, b.best_solution_count);
    EXPECT_EQ(a.center_sum_x, b.center_sum_x);
    EXPECT_EQ(a.center_sum_y, b.center_sum_y);
    EXPECT_EQ(a.center_sum_z, b.center_sum_z);
    EXPECT_EQ(a.center_spread, b.center_spread);
    EXPECT_EQ(a.candidate_center_x, b.candidate_center_x);
    EXPECT_EQ(a.candidate_center_y, b.candidate_center_y);
    EXPECT_EQ(a.candidate_center_z, b.candidate_center_z);
    EXPECT_EQ(a.prev_center_x, b.prev_center_x);
    EXPECT_EQ(a.first_solution, b.first_solution);
    EXPECT_EQ(a.search_step, b.search_step);
    EXPECT_EQ(a.search_a, b.search_a);
    EXPECT_EQ(a.search_d, b.search_d);
    EXPECT_EQ(a.sample_count, b.sample_count);
    EXPECT_EQ(a.offset_x, b.offset_x);
    EXPECT_EQ(a.offset_y, b.offset_y);
    EXPECT_EQ(a.offset_z, b.offset_z);
    EXPECT_EQ(a.accuracy, b.accuracy);
}

// The search keeps plane and sphere terms between its calls. Whatever changed
// the store in between, every later call must give what the same call gives
// with nothing kept.
TEST_F(CompassTest, KeptFitTermsFollowTheStore) {
    enum class Event { kNone, kStoreRewritten, kOnePointChanged, kInitAndNewPoints, kStampWraps };
    struct Case {
        const char *name;
        Event event;
    };
    const Case cases[] = {
        {"nothing changes", Event::kNone},
        {"store rewritten in place", Event::kStoreRewritten},
        {"one point moved by one count", Event::kOnePointChanged},
        {"compass_init, then new points collected", Event::kInitAndNewPoints},
        {"store rewritten as the plane stamp wraps", Event::kStampWraps},
    };
    const std::vector<CompassSample> first = sphere_points(100, -50, 200, 1);
    const std::vector<CompassSample> second = sphere_points(-300, 250, 0, 2);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        compass_state = CompassState{};
        compass_init(kGravityCounts, kFieldRange);
        store_points(first);
        for (int call = 0; call < 40; ++call) {
            compass_calibrate_step(mag_point(0, 0, 0));
        }
        switch (c.event) {
            case Event::kNone:
                break;
            case Event::kStoreRewritten:
                store_points(second);
                break;
            case Event::kOnePointChanged:
                compass_state.sample_store[17].mag_y =
                    static_cast<int16_t>(compass_state.sample_store[17].mag_y + 1);
                break;
            case Event::kInitAndNewPoints:
                compass_init(kGravityCounts, kFieldRange);
                break;
            case Event::kStampWraps:
                compass_state.fit_cache.plane_stamp = UINT16_MAX;
                store_points(second);
                break;
        }
        // Through the end of the search and into the next one.
        for (int call = 0; call < 200; ++call) {
            const CompassSample sample =
                c.event == Event::kInitAndNewPoints ? second[call % kPoints] : mag_point(0, 0, 0);
            CompassState cold = compass_state;
            cold.fit_cache = FitCache{};
            compass_calibrate_step(sample);
            const CompassState warm = compass_state;
            compass_state = cold;
            compass_calibrate_step(sample);
            SCOPED_TRACE(call);
            expect_same_search_state(warm, compass_state);
            compass_state = warm;
        }
    }
}

// The kept terms against the direct tests: a whole search accepts exactly the
// combinations that calib_plane_distance_ok, calib_sphere_center and
// calib_point_off_shell accept.
TEST_F(CompassTest, SearchAcceptsWhatTheDirectTestsAccept) {
    store_points(sphere_points(100, -50, 200, 3));
    uint16_t expected = 0;
    for (uint8_t a = 0; a < kPoints; ++a) {
        for (uint8_t b = a + 1; b < kPoints; ++b) {
            for (uint8_t c = b + 1; c < kPoints; ++c) {
                for (uint8_t d = c + 1; d < kPoints; ++d) {
                    if (calib_plane_distance_ok(a, b, c, d) != 0 &&
                        calib_plane_distance_ok(a, b, d, c) != 0 &&
                        calib_plane_distance_ok(a, d, c, b) != 0 &&
                        calib_sphere_center(a, b, c, d) != 0 && calib_point_off_shell(a) == 0 &&
                        calib_point_off_shell(b) == 0 && calib_point_off_shell(c) == 0 &&
                        calib_point_off_shell(d) == 0) {
                        ++expected;
                    }
                }
            }
        }
    }
    ASSERT_GT(expected, 1000);
    compass_state.candidate_center_x = 0;
    compass_state.candidate_center_y = 0;
    compass_state.candidate_center_z = 0;
    compass_set_parameter(COMPASS_PARAM_SEARCH_CYCLES, 7.0f);
    while (compass_state.sample_count == kPoints) {
        compass_calibrate_step(mag_point(0, 0, 0));
    }
    EXPECT_EQ(compass_state.best_solution_count, expected);
}

}  // namespace
