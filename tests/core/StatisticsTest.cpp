#include "core/Statistics.h"

#include <gtest/gtest.h>

namespace {

TEST(Statistics, PercentilePicksTheNearestRankWithoutInterpolating) {
    const QList<double> ten{10, 1, 9, 2, 8, 3, 7, 4, 6, 5};
    QList<double> twenty;
    for (int i = 1; i <= 20; ++i)
        twenty.append(i);
    struct Case {
        QList<double> values;
        double p;
        double expected;
    };
    const Case cases[] = {
        {ten, 0.5, 6},      // index 4.5 rounds up to 5
        {ten, 0.95, 10},    // 8.55 rounds to 9
        {twenty, 0.95, 19}, // 18.05 rounds to 18
        {{1, 2, 3, 4, 100}, 0.65, 4},
        {{10, 20, 30}, 0.95, 30}, // 1.9 rounds to 2
        {{7}, 0.0, 7},
        {{7}, 0.5, 7},
        {{7}, 1.0, 7},
        {{3, 1, 2}, -1, 1}, // clamped to 0
        {{3, 1, 2}, 2, 3},  // clamped to 1
    };
    for (const Case& c : cases)
        EXPECT_EQ(percentile(c.values, c.p), c.expected) << "p=" << c.p << " of " << c.values.size();
    EXPECT_FALSE(percentile({}, 0.5));
}

TEST(Statistics, MedianAveragesTheMiddlePairOfAnEvenCount) {
    EXPECT_EQ(median({4, 1, 3, 2}), 2.5);
    EXPECT_EQ(median({5, 1, 3}), 3);
    EXPECT_EQ(median({42}), 42);
    EXPECT_FALSE(median({}));
}

TEST(Statistics, CoefficientOfVariationUsesThePopulationDeviation) {
    EXPECT_EQ(coefficientOfVariation({5}), 0);
    EXPECT_EQ(coefficientOfVariation({}), 0);
    EXPECT_EQ(coefficientOfVariation({0, 0}), 0);   // mean not above 0
    EXPECT_EQ(coefficientOfVariation({-1, -3}), 0); // nor here
    EXPECT_DOUBLE_EQ(coefficientOfVariation({1, 3}), 0.5);
    EXPECT_DOUBLE_EQ(coefficientOfVariation({2, 4, 4, 4, 5, 5, 7, 9}), 2.0 / 5.0);
}

} // namespace
