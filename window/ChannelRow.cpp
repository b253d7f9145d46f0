#include "window/ChannelRow.h"

#include "core/Numbers.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QImage>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QRawFont>
#include <QRegion>
#include <QTimer>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace voltview {

namespace detail {

namespace {
bool assumedActive = false;
} // namespace

void setAccessibilityAssumedActive(bool active) {
    assumedActive = active;
}

// The cheap check before any accessibility work.
inline bool accessibilityActive() {
    return assumedActive || QAccessible::isActive();
}

// One screen frame: the most often a queued panel is handed to Qt for painting.
constexpr int kFrameMs = 16;

// Glyph indexes, advances and ink extents of the Latin-1 characters in one
// font, so that a row's text is drawn as a glyph run without shaping it each
// time (shaping was the largest single cost of a row repaint), and so that a
// row repaints only the span where its old and new texts differ. Kerning and
// ligatures are left out: the rows' characters (digits, sign, separator,
// "Ch :", " V", "nan", "inf") have none in the usual UI fonts.
class GlyphTable {
public:
    static constexpr qsizetype kMaxGlyphs = 64;

    // A text laid out on one line from x = 0: glyph i starts at x[i].
    struct Run {
        std::array<quint32, kMaxGlyphs> glyphs;
        std::array<QPointF, kMaxGlyphs> positions;
        std::array<char16_t, kMaxGlyphs> chars;
        int count = 0;
        qreal width = 0;
    };

    explicit GlyphTable(const QFont &font) : font_(font), raw_(QRawFont::fromFont(font)) {
        const QFontMetricsF metrics(font);
        ascent_ = metrics.ascent();
        height_ = metrics.ascent() + metrics.descent();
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
            if (!raw_.glyphIndexesForChars(&ch, 1, &glyph, &count) || count != 1 || glyph == 0) {
                continue;
            }
            QPointF advance;
            if (!raw_.advancesForGlyphIndexes(&glyph, &advance, 1)) {
                continue;
            }
            const QRectF ink = raw_.boundingRect(glyph);
            glyphs_[c] = glyph;
            advances_[c] = advance.x();
            inkLeft_[c] = std::min<qreal>(ink.left(), 0);
            inkRight_[c] = std::max(ink.right(), advance.x());
            inkTop_[c] = ink.top();
            inkBottom_[c] = ink.bottom();
            inked_[c] = !ink.isEmpty();
        }
    }

    const QFont &font() const { return font_; }

    // False when a character is not in the table (or the text is too long):
    // such a text goes through the text layout.
    bool layOut(const QString &text, Run &run) const {
        const qsizetype count = text.size();
        if (count > kMaxGlyphs || !raw_.isValid()) {
            return false;
        }
        const QChar *chars = text.constData();
        qreal x = 0;
        for (qsizetype i = 0; i < count; ++i) {
            const char16_t c = chars[i].unicode();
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

    // The width of `text` laid out; false as for layOut().
    bool measure(const QString &text, qreal &width) const {
        if (text.size() > kMaxGlyphs || !raw_.isValid()) {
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

    // Where a run starts to be centred as drawText(box, Qt::AlignCenter) would.
    QPointF origin(const QRect &box, const Run &run) const {
        return {box.x() + (box.width() - run.width) / 2, box.y() + (box.height() - height_) / 2 + ascent_};
    }

    // Whole pixels that glyph i's ink may touch, antialiasing included.
    std::pair<int, int> inkSpan(const Run &run, int i, qreal originX) const {
        const auto at = static_cast<std::size_t>(i);
        const qreal x = originX + run.positions[at].x();
        return {static_cast<int>(std::floor(x + inkLeft_[run.chars[at]])) - 1,
                static_cast<int>(std::ceil(x + inkRight_[run.chars[at]])) + 1};
    }
    std::pair<int, int> inkRows(const Run &run, int i, qreal baseline) const {
        const char16_t c = run.chars[static_cast<std::size_t>(i)];
        return {static_cast<int>(std::floor(baseline + inkTop_[c])) - 1,
                static_cast<int>(std::ceil(baseline + inkBottom_[c])) + 1};
    }

    // Whether all the ink of `run`, centred in `box`, stays inside it: then it
    // needs no clip of its own.
    bool inkInside(const QRect &box, const Run &run) const {
        const QPointF at = origin(box, run);
        for (int i = 0; i < run.count; ++i) {
            const auto [left, right] = inkSpan(run, i, at.x());
            const auto [top, bottom] = inkRows(run, i, at.y());
            if (left < box.left() || right > box.right() || top < box.top() || bottom > box.bottom()) {
                return false;
            }
        }
        return true;
    }

    // Appends the glyphs of `run` centred in `box` whose ink meets columns
    // [left, right] (the rest lie outside the painted region), at their
    // positions in the panel.
    void collect(const QRect &box, const Run &run, int left, int right, std::vector<quint32> &glyphs,
                 std::vector<QPointF> &positions) const {
        const QPointF at = origin(box, run);
        int first = 0;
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

    void draw(QPainter &painter, const std::vector<quint32> &glyphs,
              const std::vector<QPointF> &positions) const {
        if (glyphs.empty()) {
            return;
        }
        QGlyphRun glyphRun;
        glyphRun.setRawFont(raw_);
        glyphRun.setRawData(glyphs.data(), positions.data(), static_cast<int>(glyphs.size()));
        painter.drawGlyphRun(QPointF(0, 0), glyphRun);
    }

    // Where `before` and `after`, both centred in `box`, may differ: the
    // columns their changed glyphs' ink may touch, over the rows of `band`
    // when that ink stays within them, else over the whole box; the whole box
    // when either text has no run.
    QRect changedRect(const QString &before, const QString &after, const QRect &box,
                      const QRect &band) const {
        // As layOut() and origin() place the glyphs, without laying out: this
        // runs for every changed row of every frame.
        qreal beforeWidth = 0;
        qreal afterWidth = 0;
        if (!measure(before, beforeWidth) || !measure(after, afterWidth)) {
            return box;
        }
        const qreal ax = box.x() + (box.width() - beforeWidth) / 2;
        const qreal bx = box.x() + (box.width() - afterWidth) / 2;
        const qreal baseline = box.y() + (box.height() - height_) / 2 + ascent_;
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
        const QRect rows = t >= band.top() && u <= band.bottom() ? band : box;
        return {l, rows.top(), r - l + 1, rows.height()};
    }

private:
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

// The process-wide pacer, a child of the application object: it goes with it,
// and a panel that outlives the application finds no pacer and queues nothing.
class RowPacer final : public QObject {
public:
    static RowPacer *instance() {
        if (!current_) {
            current_ = new RowPacer(QCoreApplication::instance());
        }
        return current_;
    }
    static RowPacer *existing() { return current_; }

    void enqueue(PacedWidget *widget) {
        if (widget->pacerSlot_ >= 0) {
            return;
        }
        widget->pacerSlot_ = static_cast<int>(queue_.size());
        queue_.push_back(widget);
        ++queued_;
        if (!timer_.isActive()) {
            // A frame after the last hand-over, or at once when that is already past: a slow writer
            // (a 45 ms poll) then paints in the same pass of the event loop, without a second wake-up.
            const qint64 since = sinceFlush_.isValid() ? sinceFlush_.elapsed() : kFrameMs;
            timer_.start(static_cast<int>(std::max<qint64>(0, kFrameMs - since)));
        }
    }

    void remove(PacedWidget *widget) {
        if (widget->pacerSlot_ < 0) {
            return;
        }
        queue_[static_cast<std::size_t>(widget->pacerSlot_)] = nullptr;
        widget->pacerSlot_ = -1;
        if (--queued_ == 0) {
            timer_.stop();
            queue_.clear();
        }
    }

    void flush() {
        if (flushing_) {
            return; // called from a panel being handed over: the running flush goes on
        }
        timer_.stop();
        handing_.clear();
        for (PacedWidget *widget : queue_) {
            if (widget != nullptr) {
                widget->pacerSlot_ = -1;
                handing_.push_back(widget);
            }
        }
        queue_.clear(); // keeps its capacity: no allocation in the steady state
        queued_ = 0;
        flushing_ = true;
        // A panel handed to Qt may delete another one still in handing_ (say,
        // from an accessibility handler): its destructor nulls its entry here.
        for (std::size_t i = 0; i < handing_.size(); ++i) {
            if (PacedWidget *widget = handing_[i]) {
                handing_[i] = nullptr;
                widget->flushPaced();
            }
        }
        flushing_ = false;
        handing_.clear();
        sinceFlush_.start();
    }

    // A panel going away while flush() walks handing_.
    void forget(PacedWidget *widget) {
        if (!flushing_) {
            return;
        }
        std::replace(handing_.begin(), handing_.end(), widget, static_cast<PacedWidget *>(nullptr));
    }

    bool pending() const { return queued_ > 0; }

    std::shared_ptr<const GlyphTable> glyphsFor(const QFont &font) {
        for (const auto &table : glyphTables_) {
            if (table->font() == font) {
                return table;
            }
        }
        constexpr std::size_t kMaxFonts = 8;
        if (glyphTables_.size() == kMaxFonts) {
            glyphTables_.erase(glyphTables_.begin());
        }
        glyphTables_.push_back(std::make_shared<const GlyphTable>(font));
        return glyphTables_.back();
    }

private:
    explicit RowPacer(QObject *parent) : QObject(parent) {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        connect(&timer_, &QTimer::timeout, this, &RowPacer::flush);
    }

    static inline QPointer<RowPacer> current_;
    QTimer timer_;
    QElapsedTimer sinceFlush_;
    std::vector<PacedWidget *> queue_; // null where a panel left before its turn
    int queued_ = 0;
    std::vector<PacedWidget *> handing_; // the queue being handed to Qt
    bool flushing_ = false;
    std::vector<std::shared_ptr<const GlyphTable>> glyphTables_;
};

// Runs of one pixel value, each as wide as the widest line filled with it so
// far: what SolidFill copies from, kept from paint to paint.
class FillRuns {
public:
    const quint32 *run(quint32 pixel, std::size_t width) {
        Run *slot = nullptr;
        for (Run &known : runs_) {
            if (known.used && known.pixel == pixel) {
                slot = &known;
            }
        }
        if (slot == nullptr) {
            slot = &runs_[next_];
            next_ = (next_ + 1) % runs_.size();
            slot->used = true;
            slot->pixel = pixel;
            slot->pixels.clear();
        }
        if (slot->pixels.size() < width) {
            slot->pixels.assign(width, pixel);
        }
        return slot->pixels.data();
    }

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
    SolidFill(QPainter &painter, FillRuns &runs) : painter_(painter), runs_(runs) {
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
        if (image->format() != QImage::Format_RGB32 && image->format() != QImage::Format_ARGB32 &&
            image->format() != QImage::Format_ARGB32_Premultiplied) {
            return;
        }
        const QTransform transform = painter.deviceTransform();
        const qreal scale = transform.m11();
        if (transform.type() > QTransform::TxScale || scale != transform.m22() || scale < 1 || scale > 16 ||
            scale != std::floor(scale) || transform.dx() != std::floor(transform.dx()) ||
            transform.dy() != std::floor(transform.dy())) {
            return;
        }
        image_ = image;
        scale_ = static_cast<int>(scale);
        offset_ = QPoint(static_cast<int>(transform.dx()), static_cast<int>(transform.dy()));
    }

    void operator()(const QRect &rect, const QColor &colour) {
        if (rect.isEmpty()) {
            return;
        }
        if (image_ == nullptr || colour.alpha() != 255) {
            painter_.fillRect(rect, colour);
            return;
        }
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

private:
    QPainter &painter_;
    FillRuns &runs_;
    QImage *image_ = nullptr;
    int scale_ = 1;
    QPoint offset_;
};

void PacedWidget::queuePaced() {
    if (pacerSlot_ < 0) {
        RowPacer::instance()->enqueue(this);
    }
}

void PacedWidget::unqueuePaced() {
    if (RowPacer *pacer = RowPacer::existing()) {
        pacer->remove(this);
        pacer->forget(this);
    }
    pacerSlot_ = -1;
}

namespace {

// ---- Accessibility ----

// One row of a panel, as the label or progress bar it looks like. It has no
// object of its own: the panel's interface creates it and deletes it.
class RowAccessible : public QAccessibleInterface {
public:
    RowAccessible(RowPanel *panel, int row, QAccessible::Role role) : panel_(panel), row_(row), role_(role) {}

    const RowPanel *panel() const { return panel_; }
    int row() const { return row_; }

    bool isValid() const override { return !panel_.isNull(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override {
        const QAccessibleInterface *up = parent();
        return up != nullptr ? up->window() : nullptr;
    }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override {
        return panel_ ? QAccessible::queryAccessibleInterface(panel_.data()) : nullptr;
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override { return panel_ ? panel_->rowScreenRect(row_) : QRect(); }
    QAccessible::Role role() const override { return role_; }
    QAccessible::State state() const override {
        QAccessible::State state;
        state.invisible = !panel_ || !panel_->isVisible() || panel_->isRowHidden(row_);
        state.disabled = !panel_ || !panel_->isEnabled();
        return state;
    }

protected:
    QPointer<RowPanel> panel_;

private:
    int row_;
    QAccessible::Role role_;
};

class TextRowAccessible final : public RowAccessible {
public:
    TextRowAccessible(ChannelTexts *texts, int row) : RowAccessible(texts, row, QAccessible::StaticText) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name && panel_) {
            return static_cast<const ChannelTexts *>(panel_.data())->text(row());
        }
        return {};
    }
};

// Read-only, as the progress bar's own interface.
class BarRowAccessible final : public RowAccessible, public QAccessibleValueInterface {
public:
    BarRowAccessible(ChannelBars *bars, int row) : RowAccessible(bars, row, QAccessible::ProgressBar) {}

    void *interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface) {
            return static_cast<QAccessibleValueInterface *>(this);
        }
        return RowAccessible::interface_cast(type);
    }

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) {
            return QStringLiteral("Channel %1").arg(row());
        }
        if (kind == QAccessible::Value && panel_) {
            return QString::number(bars()->value(row()));
        }
        return {};
    }

    QVariant currentValue() const override { return panel_ ? bars()->value(row()) : 0; }
    void setCurrentValue(const QVariant &) override {}
    QVariant maximumValue() const override { return panel_ ? bars()->maximum(row()) : 0; }
    QVariant minimumValue() const override { return panel_ ? bars()->minimum(row()) : 0; }
    QVariant minimumStepSize() const override { return 0; }

private:
    const ChannelBars *bars() const { return static_cast<const ChannelBars *>(panel_.data()); }
};

} // namespace

// A panel reads as the frame it is, with its rows as children. The rows'
// interfaces are made on first demand and live as long as this one, which the
// accessibility cache deletes with the panel.
class PanelAccessible final : public QAccessibleWidget {
public:
    explicit PanelAccessible(RowPanel *panel) : QAccessibleWidget(panel, QAccessible::Border) {}

    ~PanelAccessible() override {
        for (const QAccessible::Id id : ids_) {
            if (id != 0) {
                QAccessible::deleteAccessibleInterface(id);
            }
        }
    }

    int childCount() const override { return RowPanel::RowCount; }

    QAccessibleInterface *child(int index) const override {
        if (index < 0 || index >= RowPanel::RowCount) {
            return nullptr;
        }
        const auto at = static_cast<std::size_t>(index);
        if (ids_[at] == 0) {
            RowAccessible *row = nullptr;
            if (auto *bars = qobject_cast<ChannelBars *>(widget())) {
                row = new BarRowAccessible(bars, index);
            } else {
                row = new TextRowAccessible(static_cast<ChannelTexts *>(widget()), index);
            }
            ids_[at] = QAccessible::registerAccessibleInterface(row);
        }
        return QAccessible::accessibleInterface(ids_[at]);
    }

    int indexOfChild(const QAccessibleInterface *child) const override {
        const auto *row = dynamic_cast<const RowAccessible *>(child);
        return row != nullptr && row->panel() == widget() ? row->row() : -1;
    }

private:
    mutable std::array<QAccessible::Id, RowPanel::RowCount> ids_{};
};

namespace {

QAccessibleInterface *rowAccessibleFactory(const QString &, QObject *object) {
    if (auto *panel = qobject_cast<RowPanel *>(object)) {
        return new PanelAccessible(panel);
    }
    return nullptr;
}

// Copies the characters without sharing the buffer, so that the next in-place
// rewrite of `from` need not detach it.
void copyText(QString &to, const QString &from) {
    to.resize(from.size());
    std::copy(from.cbegin(), from.cend(), to.begin());
}

} // namespace
} // namespace detail

void installChannelRowAccessibility() {
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(detail::rowAccessibleFactory); });
}

void flushPendingRowPaints() {
    if (detail::RowPacer *pacer = detail::RowPacer::existing()) {
        pacer->flush();
    }
}

bool hasPendingRowPaints() {
    const detail::RowPacer *pacer = detail::RowPacer::existing();
    return pacer != nullptr && pacer->pending();
}

// ---- RowPanel ----

RowPanel::RowPanel(int rowHeight, QWidget *parent)
    : QFrame(parent), fillRuns_(std::make_unique<detail::FillRuns>()) {
    if (rowHeight < 0) {
        throw std::invalid_argument("a row height must not be negative, got " + std::to_string(rowHeight));
    }
    installChannelRowAccessibility();
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
    // The panel paints every pixel itself: nothing below it is painted first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Rows read the contents rectangle all the time; with the safe area (none
    // on a desktop) left out of it, reading it is cheap.
    setAttribute(Qt::WA_ContentsMarginsRespectsSafeArea, false);
    for (Place &place : rows_) {
        place.height = rowHeight;
    }
    layOutRows();
}

RowPanel::~RowPanel() {
    unqueuePaced();
}

void RowPanel::setRowHeight(int row, int height) {
    if (height < 0) {
        throw std::invalid_argument("a row height must not be negative, got " + std::to_string(height));
    }
    Place &place = rows_[index(row)];
    if (place.height == height) {
        return;
    }
    place.height = height;
    layOutRows();
    update();
}

void RowPanel::setRowHidden(int row, bool hidden) {
    Place &place = rows_[index(row)];
    if (place.hidden == hidden) {
        return;
    }
    place.hidden = hidden;
    layOutRows();
    update();
    if (detail::accessibilityActive()) {
        if (QAccessibleInterface *panel = QAccessible::queryAccessibleInterface(this)) {
            if (QAccessibleInterface *rowInterface = panel->child(row)) {
                QAccessibleEvent event(rowInterface,
                                       hidden ? QAccessible::ObjectHide : QAccessible::ObjectShow);
                QAccessible::updateAccessibility(&event);
            }
        }
    }
}

void RowPanel::layOutRows() {
    int top = contentsRect().top();
    shownCount_ = 0;
    for (int row = 0; row < RowCount; ++row) {
        Place &place = rows_[static_cast<std::size_t>(row)];
        if (!place.hidden) {
            place.top = top;
            top += place.height;
            if (place.height > 0) {
                shown_[static_cast<std::size_t>(shownCount_++)] = row;
            }
        }
    }
    stackBottom_ = top;
}

QRect RowPanel::rowRect(int row) const {
    const Place &place = rows_[index(row)];
    if (place.hidden) {
        return {};
    }
    const QRect contents = contentsRect();
    return {contents.left(), place.top, contents.width(), place.height};
}

QRect RowPanel::rowScreenRect(int row) const {
    const QRect local = rowRect(row);
    if (!isVisible() || local.isNull()) {
        return {};
    }
    return {mapToGlobal(local.topLeft()), local.size()};
}

template <class Visit> void RowPanel::forEachRowPart(const QRegion &region, Visit visit) const {
    const QRect contents = contentsRect();
    const auto shownEnd = shown_.begin() + shownCount_;
    for (const QRect &part : region) {
        const QRect inside =
            part & QRect(contents.left(), contents.top(), contents.width(), stackBottom_ - contents.top());
        if (inside.isEmpty()) {
            continue;
        }
        // The rows shown lie in row order: find the first one that reaches the part.
        const auto first = std::partition_point(shown_.begin(), shownEnd, [&](int row) {
            const Place &place = rows_[static_cast<std::size_t>(row)];
            return place.top + place.height <= inside.top();
        });
        for (auto at = first; at != shownEnd && rows_[static_cast<std::size_t>(*at)].top <= inside.bottom();
             ++at) {
            const Place &place = rows_[static_cast<std::size_t>(*at)];
            visit(*at, inside & QRect(contents.left(), place.top, contents.width(), place.height));
        }
    }
}

void RowPanel::dirtyRows(const QRegion &region, std::vector<RowSpan> &out) const {
    out.clear();
    std::array<std::pair<int, int>, RowCount> spans;
    spans.fill({INT_MAX, INT_MIN});
    forEachRowPart(region, [&](int row, const QRect &part) {
        auto &span = spans[static_cast<std::size_t>(row)];
        span.first = std::min(span.first, part.left());
        span.second = std::max(span.second, part.right());
    });
    for (int row = 0; row < RowCount; ++row) {
        const auto [left, right] = spans[static_cast<std::size_t>(row)];
        if (left <= right) {
            out.push_back({row, left, right});
        }
    }
}

QRect RowPanel::innerBand(int row) const {
    return rowRect(row).adjusted(0, 1, 0, -1);
}

void RowPanel::paintSurround(QPainter &painter, detail::SolidFill &fill, const QRegion &region) {
    const QRect contents = contentsRect();
    if (!contents.contains(region.boundingRect())) {
        drawFrame(&painter);
    }
    const QRect below(contents.left(), stackBottom_, contents.width(), contents.bottom() + 1 - stackBottom_);
    if (below.intersects(region.boundingRect())) {
        const QColor background = palette().color(backgroundRole());
        for (const QRect &part : region) {
            fill(part & below, background);
        }
    }
}

QRect RowPanel::shownRect() const {
    if (!isVisible()) {
        return {};
    }
    QRect shown = rect();
    QPoint offset; // of this panel in the ancestor reached
    for (const QWidget *w = this; !w->isWindow() && w->parentWidget() != nullptr && !shown.isEmpty();
         w = w->parentWidget()) {
        offset += w->pos();
        shown &= w->parentWidget()->rect().translated(-offset);
    }
    return shown;
}

void RowPanel::updateRows(std::vector<QRect> &rects) {
    if (rects.empty()) {
        return;
    }
    // One rectangle per row, rows in order: a region made at once, where one
    // made by adding rectangles would merge each with all the others.
    QRegion region;
    region.setRects(rects.data(), static_cast<int>(rects.size()));
    rects.clear();
    update(region);
}

void RowPanel::rowChanged(int row, bool announce) {
    const std::uint64_t bit = std::uint64_t{1} << row;
    changed_ |= bit;
    if (announce) {
        announced_ |= bit;
    }
    queuePaced();
}

template <class Visit> void RowPanel::takeChangedRows(Visit visit) {
    for (std::uint64_t rows = std::exchange(changed_, 0); rows != 0; rows &= rows - 1) {
        visit(std::countr_zero(rows));
    }
}

void RowPanel::announceRows() {
    std::uint64_t rows = std::exchange(announced_, 0);
    if (rows == 0 || !detail::accessibilityActive()) {
        return;
    }
    QAccessibleInterface *panel = QAccessible::queryAccessibleInterface(this);
    if (panel == nullptr) {
        return;
    }
    // A handler may delete this panel, and its interface with it.
    const QPointer<RowPanel> alive(this);
    for (; rows != 0 && alive; rows &= rows - 1) {
        const int row = std::countr_zero(rows);
        if (QAccessibleInterface *rowInterface = panel->child(row)) {
            announceRow(rowInterface, row);
        }
    }
}

void RowPanel::changeEvent(QEvent *event) {
    if (event->type() == QEvent::ContentsRectChange) {
        layOutRows();
        update();
    }
    QFrame::changeEvent(event);
}

// ---- ChannelTexts ----

ChannelTexts::ChannelTexts(int rowHeight, QWidget *parent) : RowPanel(rowHeight, parent) {
    // Only the stretch is this panel's own; family and size still come from the
    // window. "Ch 63: -10.0000 V" takes 100 of the row's 94 pixels at 11 pixels
    // in a regular face, 90 in the condensed one (or, without one, in the
    // regular face stretched by the font engine).
    QFont condensed;
    condensed.setStretch(QFont::SemiCondensed);
    setFont(condensed);
}

ChannelTexts::~ChannelTexts() = default;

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
    rowChanged(row, detail::accessibilityActive());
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
        detail::copyText(t.handed, t.text);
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
        glyphs_ = detail::RowPacer::instance()->glyphsFor(font());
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
    if (event->type() == QEvent::FontChange) {
        glyphs_.reset();
    }
    RowPanel::changeEvent(event);
}

// ---- ChannelBars ----

ChannelBars::ChannelBars(int rowHeight, QWidget *parent) : RowPanel(rowHeight, parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

ChannelBars::~ChannelBars() = default;

void ChannelBars::setMinimum(int row, int minimum) {
    Level &level = bars_[index(row)];
    if (minimum > level.maximum || minimum == level.minimum) {
        return; // refused as the original control refuses it, or nothing to do
    }
    level.minimum = minimum;
    const int old = level.value;
    level.value = clampToBar(level.value, level.minimum, level.maximum);
    levelChanged(row, level.value != old);
}

void ChannelBars::setMaximum(int row, int maximum) {
    Level &level = bars_[index(row)];
    if (maximum < level.minimum || maximum == level.maximum) {
        return;
    }
    level.maximum = maximum;
    const int old = level.value;
    level.value = clampToBar(level.value, level.minimum, level.maximum);
    levelChanged(row, level.value != old);
}

void ChannelBars::setValue(int row, int value) {
    Level &level = bars_[index(row)];
    value = clampToBar(value, level.minimum, level.maximum);
    if (value == level.value) {
        return;
    }
    level.value = value;
    levelChanged(row, true);
}

int ChannelBars::fillFor(const Level &level) const {
    const std::int64_t inner = std::max(0, contentsRect().width() - 2);
    const std::int64_t span = std::int64_t{level.maximum} - level.minimum;
    if (span <= 0) {
        return 0;
    }
    const std::int64_t offset = std::int64_t{level.value} - level.minimum;
    // Nearest pixel, halves up: offset * inner / span, exactly.
    return static_cast<int>((2 * offset * inner + span) / (2 * span));
}

void ChannelBars::levelChanged(int row, bool valueChanged) {
    Level &level = bars_[static_cast<std::size_t>(row)];
    level.fill = fillFor(level);
    const bool announce = valueChanged && detail::accessibilityActive();
    if (level.fill != level.handed || announce) {
        rowChanged(row, announce);
    }
}

void ChannelBars::flushPaced() {
    const QRect shown = shownRect();
    takeChangedRows([&](int row) {
        Level &level = bars_[static_cast<std::size_t>(row)];
        // Equal when the fill went back within the frame.
        if (level.fill == level.handed) {
            return;
        }
        const QRect band = innerBand(row);
        // A row too low for an inside (collapsed) shows its frame alone, whatever its fill.
        if (!band.isEmpty() && band.intersects(shown)) {
            const int low = std::min(level.fill, level.handed);
            const int high = std::max(level.fill, level.handed);
            rects_.emplace_back(band.left() + 1 + low, band.top(), high - low, band.height());
        }
        level.handed = level.fill;
    });
    updateRows(rects_);
    announceRows();
}

void ChannelBars::announceRow(QAccessibleInterface *row, int index) {
    QAccessibleValueChangeEvent event(row, bars_[static_cast<std::size_t>(index)].value);
    QAccessible::updateAccessibility(&event);
}

void ChannelBars::paintEvent(QPaintEvent *event) {
    QPainter painter(this);
    detail::SolidFill fill(painter, *fillRuns_);
    const QRegion &region = event->region();
    paintSurround(painter, fill, region);
    const QPalette &colours = palette();
    const QColor border = colours.color(QPalette::Mid);
    const QColor filled = colours.color(QPalette::Highlight);
    const QColor base = colours.color(QPalette::Base);
    forEachRowPart(region, [&](int row, const QRect &part) {
        const QRect box = rowRect(row);
        const QRect inner = box.adjusted(1, 1, -1, -1);
        if (inner.isEmpty()) {
            fill(part, border); // a bar too low for an inside: its frame alone
            return;
        }
        if (!inner.contains(part)) {
            fill(QRect(box.left(), box.top(), box.width(), 1) & part, border);
            fill(QRect(box.left(), box.bottom(), box.width(), 1) & part, border);
            fill(QRect(box.left(), box.top() + 1, 1, box.height() - 2) & part, border);
            fill(QRect(box.right(), box.top() + 1, 1, box.height() - 2) & part, border);
        }
        const int handed = bars_[static_cast<std::size_t>(row)].handed;
        fill(QRect(inner.left(), inner.top(), handed, inner.height()) & part, filled);
        fill(QRect(inner.left() + handed, inner.top(), inner.width() - handed, inner.height()) & part, base);
    });
}

void ChannelBars::resizeEvent(QResizeEvent *event) {
    RowPanel::resizeEvent(event);
    // Qt repaints the whole panel after a resize: that paint shows the new fills.
    for (Level &level : bars_) {
        level.fill = level.handed = fillFor(level);
    }
}

} // namespace voltview
