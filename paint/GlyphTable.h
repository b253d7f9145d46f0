#pragma once

#include <QFont>
#include <QPointF>
#include <QRawFont>
#include <QString>
#include <Qt>

#include <array>
#include <utility>
#include <vector>

class QPainter;
class QRect;

namespace voltview::detail {

// Glyph indexes, advances and ink extents of the Latin-1 characters in one
// font, so that a short text is drawn as a glyph run without shaping it each
// time (shaping was the largest single cost of a row repaint), and so that a
// text repaints only the span where its old and new texts differ. Kerning and
// ligatures are left out: the characters of rows, lane labels and ticks
// (digits, sign, separator, "Ch :", " V", "s", "nan", "inf", a few words)
// have none in the usual UI fonts. A text sits in its box vertically centred
// and, as `align` says, horizontally centred or from the box's left edge.
class GlyphTable {
public:
    static constexpr qsizetype MaxGlyphs = 64;

    // A text laid out on one line from x = 0: glyph i starts at x[i].
    struct Run {
        std::array<quint32, MaxGlyphs> glyphs;
        std::array<QPointF, MaxGlyphs> positions;
        std::array<char16_t, MaxGlyphs> chars;
        int count = 0;
        qreal width = 0;
    };

    explicit GlyphTable(const QFont &font);

    const QFont &font() const { return font_; }

    // False when a character is not in the table (or the text is too long):
    // such a text goes through the text layout.
    bool layOut(const QString &text, Run &run) const;

    // Whether all the ink of `run`, placed in `box`, stays inside it: then it
    // needs no clip of its own.
    bool inkInside(const QRect &box, const Run &run, Qt::Alignment align = Qt::AlignHCenter) const;

    // Appends the glyphs of `run` placed in `box` whose ink meets columns
    // [left, right] (the rest lie outside the painted region), at their
    // positions in the panel.
    void collect(const QRect &box, const Run &run, int left, int right, std::vector<quint32> &glyphs,
                 std::vector<QPointF> &positions, Qt::Alignment align = Qt::AlignHCenter) const;

    // The width of `text` laid out; false as for layOut().
    bool measure(const QString &text, qreal &width) const;

    void draw(QPainter &painter, const std::vector<quint32> &glyphs,
              const std::vector<QPointF> &positions) const;

    // Where `before` and `after`, both placed in `box`, may differ: the
    // columns their changed glyphs' ink may touch, over the rows of `band`
    // when that ink stays within them, else over the whole box; the whole box
    // when either text has no run.
    QRect changedRect(const QString &before, const QString &after, const QRect &box, const QRect &band,
                      Qt::Alignment align = Qt::AlignHCenter) const;

private:
    // Where a run of `width` starts, as drawText(box, align | Qt::AlignVCenter) places it.
    QPointF origin(const QRect &box, qreal width, Qt::Alignment align) const;
    // Whole pixels that glyph i's ink may touch, antialiasing included.
    std::pair<int, int> inkSpan(const Run &run, int i, qreal originX) const;
    std::pair<int, int> inkRows(const Run &run, int i, qreal baseline) const;

    QFont font_;
    QRawFont raw_;
    qreal ascent_ = 0;
    qreal height_ = 0;
    std::array<quint32, 0x100> glyphs_{}; // 0: draw through the text layout
    std::array<qreal, 0x100> advances_{};
    std::array<qreal, 0x100> inkLeft_{}; // ink extent from the pen position, within the advance at least
    std::array<qreal, 0x100> inkRight_{};
    std::array<qreal, 0x100> inkTop_{}; // and from the baseline
    std::array<qreal, 0x100> inkBottom_{};
    std::array<bool, 0x100> inked_{}; // false for a space: nothing to draw
};

} // namespace voltview::detail
