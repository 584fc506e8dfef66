#pragma once

// The bar's height: one row of the ticker's line, in design pixels. The
// reference bar of the measurements and the benchmarks take the same.
inline constexpr int BarHeight = 19;
