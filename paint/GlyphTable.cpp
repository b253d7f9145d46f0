/*
 * Caches one font's measurements so that laying out and comparing short texts is table lookup. The
 * constructor fills parallel arrays indexed by character code, and the const methods read them.
 * For painting, a text goes through layOut() into a Run, collect() picks the glyphs near the
 * painted columns into the caller's vectors, and draw() paints those in one call. changedRect()
 * takes a separate path over measure() and has to agree with layOut() and origin() on where each
 * glyph stands.
 */
#include "paint/GlyphTable.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QRect>

#include <algorithm>
#include <cmath>
#include <limits>

namespace voltview::detail {

GlyphTable::GlyphTable(const QFont &font) : font_(font), raw_(QRawFont::fromFont(font)) {
    const QFontMetricsF metrics(font);
    ascent_ = metrics.ascent();
    height_ = metrics.ascent() + metrics.descent();
    // Without a raw font the table stays all zeros, and layOut() and measure() refuse every text.
    if (!raw_.isValid()) {
        return;
    }
    for (char16_t c = 0x20; c < 0x100; ++c) {
        if (c >= 0x7F && c < 0xA0) {
            continue; // control characters: leave them to the text layout
        }
        const QChar ch(c);
        quint32 glyph = 0;
        int count = 1;
        // count is the room in `glyph` going in and the glyphs found coming out. Glyph 0 is the
        // font's missing-glyph shape and also marks an absent entry in glyphs_, so such a
        // character keeps its zero.
        if (!raw_.glyphIndexesForChars(&ch, 1, &glyph, &count) || count != 1 || glyph == 0) {
            continue;
        }
        QPointF advance;
        if (!raw_.advancesForGlyphIndexes(&glyph, &advance, 1)) {
            continue;
        }
        const QRectF ink = raw_.boundingRect(glyph);
        // Stored only after both queries succeeded, so a nonzero entry in glyphs_ means that the
        // other arrays are filled for this character too.
        glyphs_[c] = glyph;
        advances_[c] = advance.x();
        inkLeft_[c] = std::min<qreal>(ink.left(), 0);
        inkRight_[c] = std::max(ink.right(), advance.x());
        inkTop_[c] = ink.top();
        inkBottom_[c] = ink.bottom();
        inked_[c] = !ink.isEmpty();
    }
}

// count and width are set only on success; after false the arrays may hold part of the text, so
// the run must not be used. With advances 6 and 4, two characters stand at x 0 and 6 and the width
// is 10.
bool GlyphTable::layOut(const QString &text, Run &run) const {
    const qsizetype count = text.size();
    if (count > MaxGlyphs || !raw_.isValid()) {
        return false;
    }
    const QChar *chars = text.constData();
    qreal x = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const char16_t c = chars[i].unicode();
        // The bound has to be tested first, since a code above 0xFF would index past the array.
        if (c >= glyphs_.size() || glyphs_[c] == 0) {
            return false;
        }
        const auto at = static_cast<std::size_t>(i);
        run.glyphs[at] = glyphs_[c];
        run.positions[at] = QPointF(x, 0);
        run.chars[at] = c;
        x += advances_[c];
    }
    run.count = static_cast<int>(count);
    run.width = x;
    return true;
}

// Adds the advances in the same order as layOut(), so both give exactly the same width. After
// false, `width` is not a usable result.
bool GlyphTable::measure(const QString &text, qreal &width) const {
    if (text.size() > MaxGlyphs || !raw_.isValid()) {
        return false;
    }
    width = 0;
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c >= glyphs_.size() || glyphs_[c] == 0) {
            return false;
        }
        width += advances_[c];
    }
    return true;
}

QPointF GlyphTable::origin(const QRect &box, qreal width, Qt::Alignment align) const {
    // A text 30 wide in a box at x 10, 100 wide, starts at 10 + 35 = 45 when centred. One wider
    // than the box starts left of it.
    const qreal x = align & Qt::AlignLeft ? box.x() : box.x() + (box.width() - width) / 2;
    return {x, box.y() + (box.height() - height_) / 2 + ascent_};
}

std::pair<int, int> GlyphTable::inkSpan(const Run &run, int i, qreal originX) const {
    const auto at = static_cast<std::size_t>(i);
    const qreal x = originX + run.positions[at].x();
    // Rounds outwards, then adds a pixel each way: ink from 10.3 to 16.8 gives 9 to 18.
    return {static_cast<int>(std::floor(x + inkLeft_[run.chars[at]])) - 1,
            static_cast<int>(std::ceil(x + inkRight_[run.chars[at]])) + 1};
}

std::pair<int, int> GlyphTable::inkRows(const Run &run, int i, qreal baseline) const {
    const char16_t c = run.chars[static_cast<std::size_t>(i)];
    return {static_cast<int>(std::floor(baseline + inkTop_[c])) - 1,
            static_cast<int>(std::ceil(baseline + inkBottom_[c])) + 1};
}

bool GlyphTable::inkInside(const QRect &box, const Run &run, Qt::Alignment align) const {
    const QPointF at = origin(box, run.width, align);
    for (int i = 0; i < run.count; ++i) {
        const auto [left, right] = inkSpan(run, i, at.x());
        const auto [top, bottom] = inkRows(run, i, at.y());
        // QRect::right() and bottom() are the last pixels inside the box, so ink that reaches them
        // still fits.
        if (left < box.left() || right > box.right() || top < box.top() || bottom > box.bottom()) {
            return false;
        }
    }
    return true;
}

void GlyphTable::collect(const QRect &box, const Run &run, int left, int right, std::vector<quint32> &glyphs,
                         std::vector<QPointF> &positions, Qt::Alignment align) const {
    const QPointF at = origin(box, run.width, align);
    int first = 0;
    // Trims glyphs from both ends only; pen positions grow along the run, so what remains is one
    // stretch. Nothing is cleared, so several runs can gather in the same vectors.
    while (first < run.count && inkSpan(run, first, at.x()).second < left) {
        ++first;
    }
    int end = run.count;
    while (end > first && inkSpan(run, end - 1, at.x()).first > right) {
        --end;
    }
    for (int i = first; i < end; ++i) {
        const auto index = static_cast<std::size_t>(i);
        if (inked_[run.chars[index]]) {
            glyphs.push_back(run.glyphs[index]);
            positions.push_back(at + run.positions[index]);
        }
    }
}

void GlyphTable::draw(QPainter &painter, const std::vector<quint32> &glyphs,
                      const std::vector<QPointF> &positions) const {
    if (glyphs.empty()) {
        return;
    }
    QGlyphRun glyphRun;
    glyphRun.setRawFont(raw_);
    // setRawData() keeps the pointers without copying, so both vectors must stay unchanged until
    // the glyphs are drawn, and be equally long. The positions already include the origin, hence
    // the zero offset below.
    glyphRun.setRawData(glyphs.data(), positions.data(), static_cast<int>(glyphs.size()));
    painter.drawGlyphRun(QPointF(0, 0), glyphRun);
}

QRect GlyphTable::changedRect(const QString &before, const QString &after, const QRect &box,
                              const QRect &band, Qt::Alignment align) const {
    // As layOut() and origin() place the glyphs, without laying out: this
    // runs for every changed row of every frame.
    qreal beforeWidth = 0;
    qreal afterWidth = 0;
    if (!measure(before, beforeWidth) || !measure(after, afterWidth)) {
        return box;
    }
    const qreal ax = origin(box, beforeWidth, align).x();
    const QPointF afterOrigin = origin(box, afterWidth, align);
    const qreal bx = afterOrigin.x();
    const qreal baseline = afterOrigin.y();
    qreal left = std::numeric_limits<qreal>::max();
    qreal right = std::numeric_limits<qreal>::lowest();
    qreal top = std::numeric_limits<qreal>::max();
    qreal bottom = std::numeric_limits<qreal>::lowest();
    const auto add = [&](char16_t c, qreal x) {
        left = std::min(left, x + inkLeft_[c]);
        right = std::max(right, x + inkRight_[c]);
        top = std::min(top, inkTop_[c]);
        bottom = std::max(bottom, inkBottom_[c]);
    };
    const QChar *a = before.constData();
    const QChar *b = after.constData();
    const qsizetype aCount = before.size();
    const qsizetype bCount = after.size();
    qreal aAt = 0; // pen positions from the start of each text
    qreal bAt = 0;
    for (qsizetype i = 0; i < std::max(aCount, bCount); ++i) {
        const char16_t ac = i < aCount ? a[i].unicode() : 0;
        const char16_t bc = i < bCount ? b[i].unicode() : 0;
        // Compares places as well as characters: when centred texts differ in width, equal
        // characters shift and count as changed. Left-aligned, a common beginning stays the same.
        const bool same = i < aCount && i < bCount && ac == bc && ax + aAt == bx + bAt;
        if (i < aCount) {
            if (!same) {
                add(ac, ax + aAt);
            }
            aAt += advances_[ac];
        }
        if (i < bCount) {
            if (!same) {
                add(bc, bx + bAt);
            }
            bAt += advances_[bc];
        }
    }
    // Still at their starting values: no glyph differs, so nothing needs repainting.
    if (left > right) {
        return {};
    }
    // Whole pixels, antialiasing included, as inkSpan() and inkRows() count them.
    const int l = std::max(static_cast<int>(std::floor(left)) - 1, box.left());
    const int r = std::min(static_cast<int>(std::ceil(right)) + 1, box.right());
    if (l > r) {
        return {};
    }
    const int t = static_cast<int>(std::floor(baseline + top)) - 1;
    const int u = static_cast<int>(std::ceil(baseline + bottom)) + 1;
    // One row of changed ink outside the band is enough to fall back to the full height of the
    // box.
    const QRect rows = t >= band.top() && u <= band.bottom() ? band : box;
    return {l, rows.top(), r - l + 1, rows.height()};
}

} // namespace voltview::detail
