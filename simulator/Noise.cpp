#include "simulator/Noise.h"

#include <cmath>
#include <numbers>

namespace kalvex_sim {

namespace {

// The normal distribution's quantile for p in (0, 0.5]: Newton's method on its distribution function, which
// is convex below 0, so that steps from 0 approach the root from above and never overshoot.
double normalQuantileBelowHalf(double p) {
    const double invSqrtTwoPi = 0.5 * std::numbers::inv_sqrtpi * std::numbers::sqrt2;
    double x = 0.0;
    for (int i = 0; i < 100; ++i) {
        const double cdf = 0.5 * std::erfc(-x / std::numbers::sqrt2);
        const double step = (cdf - p) / (invSqrtTwoPi * std::exp(-0.5 * x * x));
        x -= step;
        if (std::fabs(step) < 1e-13)
            break;
    }
    return x;
}

} // namespace

const GaussianTable &gaussianTable() {
    static const GaussianTable table = [] {
        constexpr std::size_t n = GaussianTable().size();
        std::array<double, n> x{};
        double sumOfSquares = 0.0;
        for (std::size_t i = 0; i < n / 2; ++i) {
            x[i] = normalQuantileBelowHalf((static_cast<double>(i) + 0.5) / n);
            x[n - 1 - i] = -x[i];
            sumOfSquares += 2.0 * x[i] * x[i];
        }
        const double scale = 1.0 / std::sqrt(sumOfSquares / n);
        GaussianTable t{};
        for (std::size_t i = 0; i < n; ++i)
            t[i] = static_cast<float>(x[i] * scale);
        return t;
    }();
    return table;
}

} // namespace kalvex_sim
