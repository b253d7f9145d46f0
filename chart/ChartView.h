// The chart's lanes: one per shown channel, stacked like the pens of a chart recorder, each column of pixels
// the minimum and maximum of the scans that fall in it, the columns anchored to absolute scan indices. The
// columns go into a kept image used as a ring in x, so that a frame paints only the columns that are new and
// blits only what scrolled in; a span of fewer scans than pixels is drawn as lines through its samples. Gaps
// stay empty. Lives on the run's thread and drains the feed itself once a frame.
#pragma once

#include "recorder/history/ScanHistory.h"
#include "run/ChartFeed.h"

#include <QDateTime>
#include <QImage>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QPainter;

namespace voltview {

namespace detail {
class GlyphTable;
}

class ChartView : public QWidget {
    Q_OBJECT

public:
    // Seconds each span shows; the last, 0, is the whole run.
    static constexpr std::array<int, 6> SpanSeconds{1, 10, 60, 600, 3600, 0};
    static constexpr int LabelWidth = 150;
    static constexpr int AxisHeight = 18;
    // Twenty-five frames a second: a trace at the 10 s span moves smoothly, by some 4 pixels a frame, and
    // the program pays 40% of what every screen frame costs.
    static constexpr int FrameMs = 40;

    explicit ChartView(ChartFeed &feed, QWidget *parent = nullptr);
    ~ChartView() override;

    ChartFeed &feed() const { return feed_; }

    // ---- What the window's controls set ----

    int span() const { return span_; }
    void setSpan(int span);
    void zoom(int steps); // below 0 shows more time
    bool isPaused() const { return paused_; }
    void setPaused(bool paused);
    // While paused: moves the view by `tenths` of its width, later for positive.
    void scroll(int tenths);
    bool fitted() const { return fitted_; }
    void setFitted(bool fitted);
    // Channels 0..63 shown as lanes; at least one stays shown.
    std::bitset<64> shownChannels() const { return shown_; }
    void setShownChannels(std::bitset<64> shown);

    // ---- What it shows ----

    // The channels that have a lane, in order.
    std::vector<int> lanes() const;
    // A lane's rectangle in widget coordinates, its trace area.
    QRect laneRect(int lane) const;
    QRect plotRect() const;
    // A lane's vertical scale in volts: the range's, or fitted to its visible data.
    std::pair<double, double> laneScale(int channel) const;
    // Scans per column of the view, or 0 while it draws lines through samples.
    std::uint64_t scansPerColumn() const { return linesMode_ ? 0 : k_; }
    // The scan index at the right edge (one past the newest shown).
    std::uint64_t rightIndex() const;
    // The first scan index shown at the left edge (may be below the run's first).
    double leftIndex() const;
    // Seconds since Go at x in widget coordinates.
    double secondsAt(double x) const;
    // The visible span as CSV: time_s, then each shown channel's min and max per column, or its values when
    // whole scans are shown.
    QString visibleCsv() const;
    // The chart drawn with vectors, for SVG.
    void renderVector(QPainter &painter) const;
    // Brings the kept image up to date now, as the next frame would.
    void refresh();

signals:
    // The span, pause or scale changed, or the cursor moved.
    void viewChanged();
    // A paint that drew traces ended: what it drew reaches to rightIndex().
    void framePainted();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    int laneCount() const;
    void tick();
    void scrollToNewest();
    QRect tracesAndAxis() const;
    void restart();
    void invalidate();
    void layoutView();
    void updateImage();
    void paintColumns(std::int64_t first, std::int64_t end);
    void paintLines();
    void fitScales(std::int64_t firstColumn, std::int64_t endColumn);
    void drawImagePart(QPainter &painter, const QRect &strip) const;
    QFont labelFont() const;
    std::vector<QStringList> takeLabels() const;
    void updateLabels();
    // A text left-aligned and vertically centred in `box`, moved right by `shift` (under a pixel), of which
    // the glyphs whose ink meets columns [left, right] are drawn.
    struct PlacedText {
        QRect box;
        double shift;
        QString text;
        int left;
        int right;
    };
    static QRect labelLineBox(const QRect &lane, int line, int lineHeight);
    static const detail::GlyphTable &glyphTable(std::unique_ptr<detail::GlyphTable> &table,
                                                const QFont &font);
    void drawTexts(QPainter &painter, const QFont &font, std::unique_ptr<detail::GlyphTable> &table,
                   const std::vector<PlacedText> &texts) const;
    void drawLabels(QPainter &painter, const QRegion &clip, const std::vector<QStringList> &labels) const;
    struct Tick {
        double x; // widget coordinates
        double seconds;
    };
    std::vector<Tick> axisTicks() const;
    void drawAxis(QPainter &painter, const QRect &clip) const;
    QString tickText(double seconds) const;
    void drawCursor(QPainter &painter) const;
    QString cursorText(int channel) const;
    static int toY(double volts, std::pair<double, double> scale, int laneTop, int laneHeight);

    ChartFeed &feed_;
    QTimer frame_;
    int span_ = 1;
    bool paused_ = false;
    std::uint64_t pausedRight_ = 0;
    bool fitted_ = false;
    std::bitset<64> shown_;
    std::vector<std::pair<double, double>> fits_; // per channel while fitted

    // The kept image, in device pixels: its columns a ring holding view columns [paintedFirst_,
    // paintedEnd_), each at x = column mod width; columns from finalEnd_ on were incomplete when painted. It
    // is kept in tiles TileWidth columns wide, so that the few columns a frame writes and then blits lie
    // together in memory rather than a whole image row apart. Lines through samples are drawn whole, into
    // an image of their own.
    static constexpr int TileWidth = 64;
    struct ColumnPixels {
        QRgb *top;
        std::size_t stride; // pixels from one row to the next
    };
    ColumnPixels columnPixels(int x);
    QSize imageSize_;
    std::vector<QImage> tiles_;
    QImage linesImage_;
    qreal imageRatio_ = 1.0;
    bool linesMode_ = false;
    bool columnsKept_ = false; // the ring holds columns of k_ scans
    std::uint64_t k_ = 1;
    std::int64_t viewFirst_ = 0; // the leftmost column of the view
    std::int64_t paintedFirst_ = 0;
    std::int64_t paintedEnd_ = 0;
    std::int64_t finalEnd_ = 0;
    bool stale_ = true;          // everything must be painted again
    std::uint64_t shownEnd_ = 0; // the history's end when the image was brought up to date
    std::vector<VoltExtent> columns_;
    mutable std::vector<VoltSample> samples_;
    std::optional<int> cursorX_;
    qint64 labelsAt_ = 0;             // when the labels last took new values
    std::vector<QStringList> labels_; // each lane's label lines as painted
    // Glyphs of the labels' and the axis's fonts, made when first drawn or when the font changes.
    mutable std::unique_ptr<detail::GlyphTable> labelGlyphs_;
    mutable std::unique_ptr<detail::GlyphTable> axisGlyphs_;
    mutable std::vector<std::pair<double, QString>> tickTexts_; // the latest ticks' labels, oldest first
    mutable std::vector<quint32> glyphIndexes_;
    mutable std::vector<QPointF> glyphPositions_;
};

} // namespace voltview
