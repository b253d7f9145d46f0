#pragma once

#include <QPoint>
#include <QtGlobal>

#include <array>
#include <cstddef>
#include <vector>

class QColor;
class QImage;
class QPainter;
class QRect;

namespace voltview::detail {

// Runs of one pixel value, each as wide as the widest line filled with it so
// far: what SolidFill copies from, kept from paint to paint.
class FillRuns {
public:
    const quint32 *run(quint32 pixel, std::size_t width);

private:
    struct Run {
        bool used = false;
        quint32 pixel = 0;
        std::vector<quint32> pixels;
    };
    std::array<Run, 4> runs_; // a bar's three colours, a text's background
    std::size_t next_ = 0;
};

// Solid fills for a paint. Where the paint goes straight to a 32-bit raster
// image, with no clip of the painter's own and nothing but whole-pixel scaling
// on the way, the pixels are copied in here, a line at a time: Qt's own fill
// under a clip of many rectangles (the region of a paint of many rows) takes
// each line through the clip, and came out slower. Elsewhere, the painter's
// own fills. Callers keep every rectangle within the paint's region, the clip
// these fills do not consult.
class SolidFill {
public:
    SolidFill(QPainter &painter, FillRuns &runs);

    void operator()(const QRect &rect, const QColor &colour);

private:
    QPainter &painter_;
    FillRuns &runs_;
    QImage *image_ = nullptr;
    int scale_ = 1;
    QPoint offset_;
};

} // namespace voltview::detail
