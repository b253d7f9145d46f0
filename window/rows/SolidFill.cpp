/*
 * Fills rectangles by copying prepared lines of pixels into the painter's image, or through the
 * painter when that is not possible. The SolidFill constructor makes the choice once, leaving
 * image_ null for the painter's way, so the painter's clip, transform, opacity and mode must not
 * change while the object is in use. FillRuns supplies the lines and outlives the single paint.
 */
#include "window/rows/SolidFill.h"

#include <QColor>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QRect>

#include <cmath>
#include <cstring>
#include <utility>

namespace voltview::detail {

const quint32 *FillRuns::run(quint32 pixel, std::size_t width) {
    Run *slot = nullptr;
    for (Run &known : runs_) {
        if (known.used && known.pixel == pixel) {
            slot = &known;
        }
    }
    if (slot == nullptr) {
        // Slots are replaced in turn, whichever was used last: a fifth colour takes the first
        // slot. A returned pointer therefore holds only until the next call.
        slot = &runs_[next_];
        next_ = (next_ + 1) % runs_.size();
        slot->used = true;
        slot->pixel = pixel;
        slot->pixels.clear();
    }
    // A run only grows while it keeps its colour: after a width of 300, a request for 100 gets the
    // same pixels.
    if (slot->pixels.size() < width) {
        slot->pixels.assign(width, pixel);
    }
    return slot->pixels.data();
}

SolidFill::SolidFill(QPainter &painter, FillRuns &runs) : painter_(painter), runs_(runs) {
    const QPaintEngine *engine = painter.paintEngine();
    if (engine == nullptr || engine->type() != QPaintEngine::Raster || painter.hasClipping() ||
        painter.opacity() != 1.0 || painter.compositionMode() != QPainter::CompositionMode_SourceOver) {
        return;
    }
    QPaintDevice *device = engine->paintDevice();
    if (device == nullptr || device->devType() != QInternal::Image) {
        return;
    }
    auto *image = static_cast<QImage *>(device);
    // In these three formats an opaque colour is the same 32-bit word, so one run suits them all.
    if (image->format() != QImage::Format_RGB32 && image->format() != QImage::Format_ARGB32 &&
        image->format() != QImage::Format_ARGB32_Premultiplied) {
        return;
    }
    const QTransform transform = painter.deviceTransform();
    const qreal scale = transform.m11();
    // A scale of 1.5 or a fractional offset would put edges inside pixels, which a plain copy
    // cannot blend.
    if (transform.type() > QTransform::TxScale || scale != transform.m22() || scale < 1 || scale > 16 ||
        scale != std::floor(scale) || transform.dx() != std::floor(transform.dx()) ||
        transform.dy() != std::floor(transform.dy())) {
        return;
    }
    image_ = image;
    scale_ = static_cast<int>(scale);
    offset_ = QPoint(static_cast<int>(transform.dx()), static_cast<int>(transform.dy()));
}

void SolidFill::operator()(const QRect &rect, const QColor &colour) {
    if (rect.isEmpty()) {
        return;
    }
    if (image_ == nullptr || colour.alpha() != 255) {
        painter_.fillRect(rect, colour);
        return;
    }
    // With scale 2 and offset (10, 20), a 4 by 1 rectangle at (5, 3) becomes 8 by 2 at (20, 26).
    // The cut to the image keeps the copy within its memory.
    const QRect target = QRect(rect.x() * scale_ + offset_.x(), rect.y() * scale_ + offset_.y(),
                               rect.width() * scale_, rect.height() * scale_) &
                         image_->rect();
    if (target.isEmpty()) {
        return;
    }
    const auto width = static_cast<std::size_t>(target.width());
    const quint32 *run = runs_.run(colour.rgb(), width);
    // The raster engine paints into this same memory, unshared since it began.
    auto *pixels = const_cast<uchar *>(std::as_const(*image_).constBits());
    const qsizetype stride = image_->bytesPerLine();
    for (int y = target.top(); y <= target.bottom(); ++y) {
        std::memcpy(pixels + y * stride + target.left() * qsizetype{sizeof(quint32)}, run,
                    width * sizeof(quint32));
    }
}

} // namespace voltview::detail
