#pragma once

#include "window/rows/RowPanel.h"

#include <QPointF>
#include <QString>

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QPaintEvent;

namespace voltview {

namespace detail {
class GlyphTable;
} // namespace detail

// The row texts: one line each, centred horizontally and vertically in its
// row, in the panel's font (the inherited one, semi-condensed, so that the
// widest row text fits its row at the 11-pixel size), palette WindowText on
// Window. Texts are drawn from the panel's table of glyphs (no text shaping)
// when every character is a plain Latin-1 one.
class ChannelTexts final : public RowPanel {
    Q_OBJECT

public:
    explicit ChannelTexts(RowPacer &pacer, int rowHeight, QWidget *parent = nullptr);
    ~ChannelTexts() override;

    QString text(int row) const;
    void setText(int row, const QString &text);
    // Hot path: compares the bytes with the last ones given here and converts
    // only on a change (plain ASCII in place, into the row's own buffer).
    void setTextUtf8(int row, std::string_view utf8);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Text {
        QString text;
        std::string utf8;       // the bytes of the last setTextUtf8, while utf8Valid
        bool utf8Valid = false; // false after setText(QString)
        QString handed;         // the text on screen once Qt has painted what it was handed
    };

    void textChanged(int row);
    const detail::GlyphTable &glyphs();
    void flushPaced() override;
    void announceRow(QAccessibleInterface *row, int index) override;

    std::array<Text, RowCount> texts_;
    std::unique_ptr<const detail::GlyphTable> glyphs_; // for font(); made on demand, dropped when it changes
    // Reused by every paint and hand-over: no allocation in the steady state.
    std::vector<RowSpan> spans_;
    std::vector<QRect> rects_;
    std::vector<quint32> glyphIndexes_;
    std::vector<QPointF> glyphPositions_;
};

} // namespace voltview
