#include "window/rows/ChannelTexts.h"

#include "paint/GlyphTable.h"
#include "window/rows/SolidFill.h"

#include <QAccessible>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace voltview {

namespace {

// Copies the characters without sharing the buffer, so that the next in-place
// rewrite of `from` need not detach it.
void copyText(QString &to, const QString &from) {
    to.resize(from.size());
    std::copy(from.cbegin(), from.cend(), to.begin());
}

} // namespace

ChannelTexts::ChannelTexts(RowPacer &pacer, int rowHeight, QWidget *parent)
    : RowPanel(pacer, rowHeight, parent) {
    // Only the stretch is this panel's own; family and size still come from the
    // window. "Ch 63: -10.0000 V" takes 100 of the row's 94 pixels at 11 pixels
    // in a regular face, 90 in the condensed one (or, without one, in the
    // regular face stretched by the font engine).
    QFont condensed;
    condensed.setStretch(QFont::SemiCondensed);
    setFont(condensed);
}

ChannelTexts::~ChannelTexts() = default;

QString ChannelTexts::text(int row) const {
    const std::size_t at = index(row); // before the pending rows: a bad row writes nothing
    takePendingRows();
    return texts_[at].text;
}

void ChannelTexts::setText(int row, const QString &text) {
    Text &t = texts_[index(row)];
    t.utf8Valid = false;
    if (text == t.text) {
        return;
    }
    t.text = text;
    textChanged(row);
}

void ChannelTexts::setTextUtf8(int row, std::string_view utf8) {
    Text &t = texts_[index(row)];
    if (t.utf8Valid && std::string_view(t.utf8) == utf8) {
        return;
    }
    const bool ascii =
        std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        const auto size = static_cast<qsizetype>(utf8.size());
        bool same = t.text.size() == size;
        for (qsizetype i = 0; same && i < size; ++i) {
            same = t.text.at(i).unicode() == static_cast<char16_t>(utf8[static_cast<std::size_t>(i)]);
        }
        t.utf8.assign(utf8);
        t.utf8Valid = true;
        if (same) {
            return;
        }
        t.text.resize(size); // reuses the buffer unless text() still shares it
        QChar *out = t.text.data();
        for (qsizetype i = 0; i < size; ++i) {
            out[i] = QChar(static_cast<char16_t>(utf8[static_cast<std::size_t>(i)]));
        }
    } else {
        QString converted = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
        t.utf8.assign(utf8);
        t.utf8Valid = true;
        if (converted == t.text) {
            return;
        }
        t.text = std::move(converted);
    }
    textChanged(row);
}

void ChannelTexts::textChanged(int row) {
    rowChanged(row, QAccessible::isActive());
}

void ChannelTexts::flushPaced() {
    const QRect shown = shownRect();
    takeChangedRows([&](int row) {
        Text &t = texts_[static_cast<std::size_t>(row)];
        // Equal when the text changed back within the frame.
        if (t.text == t.handed) {
            return;
        }
        const QRect box = rowRect(row);
        if (box.intersects(shown)) {
            const QRect changed = glyphs().changedRect(t.handed, t.text, box, innerBand(row));
            if (!changed.isEmpty()) {
                rects_.push_back(changed);
            }
        }
        copyText(t.handed, t.text);
    });
    updateRows(rects_);
    announceRows();
}

void ChannelTexts::announceRow(QAccessibleInterface *row, int) {
    QAccessibleEvent event(row, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

const detail::GlyphTable &ChannelTexts::glyphs() {
    if (!glyphs_) {
        glyphs_ = std::make_unique<const detail::GlyphTable>(font());
    }
    return *glyphs_;
}

void ChannelTexts::paintEvent(QPaintEvent *event) {
    QPainter painter(this);
    detail::SolidFill fill(painter, *fillRuns_);
    const QRegion &region = event->region();
    const QPalette &colours = palette();
    // The background first, over the rows and below them alike.
    const QRect contents = contentsRect();
    const QColor background = colours.color(backgroundRole());
    for (const QRect &part : region) {
        fill(part & contents, background);
    }
    if (!contents.contains(event->rect())) {
        drawFrame(&painter);
    }
    dirtyRows(region, spans_);
    if (spans_.empty()) {
        return;
    }
    painter.setPen(colours.color(foregroundRole()));
    // The glyphs of every row that keeps its ink inside it go in one run; a row
    // too small for its text (collapsed) or a text the table lacks is drawn on
    // its own, clipped to its row.
    const detail::GlyphTable &table = glyphs();
    glyphIndexes_.clear();
    glyphPositions_.clear();
    detail::GlyphTable::Run run;
    for (const RowSpan &span : spans_) {
        const QString &text = texts_[static_cast<std::size_t>(span.row)].handed;
        if (text.isEmpty()) {
            continue;
        }
        const QRect box = rowRect(span.row);
        const bool laidOut = table.layOut(text, run);
        if (laidOut && table.inkInside(box, run)) {
            table.collect(box, run, span.left, span.right, glyphIndexes_, glyphPositions_);
            continue;
        }
        painter.save();
        painter.setClipRect(box, Qt::IntersectClip);
        if (laidOut) {
            std::vector<quint32> glyphs;
            std::vector<QPointF> positions;
            table.collect(box, run, span.left, span.right, glyphs, positions);
            table.draw(painter, glyphs, positions);
        } else {
            painter.drawText(box, Qt::AlignCenter, text);
        }
        painter.restore();
    }
    table.draw(painter, glyphIndexes_, glyphPositions_);
}

void ChannelTexts::changeEvent(QEvent *event) {
    // The table is rebuilt for the new font when next needed; an event that
    // leaves the font as it was keeps it.
    if (event->type() == QEvent::FontChange && glyphs_ && glyphs_->font() != font()) {
        glyphs_.reset();
    }
    RowPanel::changeEvent(event);
}

} // namespace voltview
