/*
 * Judges colours by contrast: linear channels are weighted into a luminance, and two luminances
 * give the ratio that the ink choice and the black check compare with their thresholds.
 */
#include "contrast.h"

#include <algorithm>
#include <cmath>

namespace plat::contrast {

namespace {

// One sRGB channel, 0 to 1, made linear.
double linear(double channel)
{
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

} // namespace

double RelativeLuminance(const QColor &color)
{
    const QColor rgb = color.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

double Ratio(const QColor &a, const QColor &b)
{
    const double la = RelativeLuminance(a);
    const double lb = RelativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableInk(const QColor &preferred, const QColor &ground)
{
    if (Ratio(preferred, ground) >= Text)
        return preferred;
    const QColor black(Qt::black);
    const QColor white(Qt::white);
    // The two ratios meet at about 4.58, for a ground luminance near 0.18, so the larger one is
    // always above 4.5.
    return Ratio(black, ground) >= Ratio(white, ground) ? black : white;
}

bool HidesBlack(const QColor &ground)
{
    // True for a ground luminance below 0.1, since (0.1 + 0.05) / 0.05 = 3.
    return Ratio(QColor(Qt::black), ground) < Graphics;
}

} // namespace plat::contrast
