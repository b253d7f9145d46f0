#include "window/ChannelRow.h"

#include "window/Numbers.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QRawFont>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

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

// One screen frame: the most often a queued widget is handed to Qt for painting.
constexpr int kFrameMs = 16;

// Glyph indexes, advances and ink extents of the Latin-1 characters in one
// font, so that a label's text is drawn as a glyph run without shaping it each
// time (shaping was the largest single cost of a row repaint), and so that a
// label repaints only the span where its old and new texts differ. Kerning and
// ligatures are left out: the rows' characters (digits, sign, separator,
// "Ch :", "nan", "inf") have none in the usual UI fonts.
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

    // Draws the glyphs of `run` centred in `box` whose ink meets columns
    // [left, right] (the rest lie outside the painted region).
    void draw(QPainter &painter, const QRect &box, Run &run, int left, int right) const {
        const QPointF at = origin(box, run);
        int first = 0;
        while (first < run.count && inkSpan(run, first, at.x()).second < left) {
            ++first;
        }
        int end = run.count;
        while (end > first && inkSpan(run, end - 1, at.x()).first > right) {
            --end;
        }
        if (first == end) {
            return;
        }
        QGlyphRun glyphRun;
        glyphRun.setRawFont(raw_);
        glyphRun.setRawData(run.glyphs.data() + first, run.positions.data() + first, end - first);
        painter.drawGlyphRun(at, glyphRun);
    }

    // The columns [left, right] where `before` and `after`, both centred in
    // `box`, may differ; the whole box when either has no run.
    std::pair<int, int> changedSpan(const QString &before, const QString &after, const QRect &box) const {
        Run a;
        Run b;
        if (!layOut(before, a) || !layOut(after, b)) {
            return {box.left(), box.right()};
        }
        const qreal ax = origin(box, a).x();
        const qreal bx = origin(box, b).x();
        int left = std::numeric_limits<int>::max();
        int right = std::numeric_limits<int>::min();
        const auto add = [&](const Run &run, int i, qreal originX) {
            const auto [l, r] = inkSpan(run, i, originX);
            left = std::min(left, l);
            right = std::max(right, r);
        };
        for (int i = 0; i < std::max(a.count, b.count); ++i) {
            const auto at = static_cast<std::size_t>(i);
            const bool same = i < a.count && i < b.count && a.chars[at] == b.chars[at] &&
                              ax + a.positions[at].x() == bx + b.positions[at].x();
            if (!same) {
                if (i < a.count) {
                    add(a, i, ax);
                }
                if (i < b.count) {
                    add(b, i, bx);
                }
            }
        }
        return {std::max(left, box.left()), std::min(right, box.right())};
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
};

// The process-wide pacer, a child of the application object: it goes with it,
// and a widget that outlives the application finds no pacer and queues nothing.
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
            return; // called from a widget being handed over: the running flush goes on
        }
        timer_.stop();
        // Hand the changes to Qt top to bottom, left to right in their window:
        // the repaint manager then gathers the dirty rectangles of a frame by
        // appending each to its region (a row's label and bar strip share one
        // band) instead of merging every one into a region of a hundred others,
        // which took a fifth of a full redraw.
        // A widget that its ancestors clip away entirely (a row scrolled out of
        // view, or below the bottom of the window) is not handed over at all.
        order_.clear();
        for (PacedWidget *widget : queue_) {
            if (widget != nullptr) {
                const QWidget *w = widget->pacedWidget();
                QRect shown = w->rect();
                for (; !shown.isEmpty() && !w->isWindow() && w->parentWidget() != nullptr;
                     w = w->parentWidget()) {
                    shown = shown.translated(w->pos()) & w->parentWidget()->rect();
                }
                order_.push_back({shown.y(), shown.x(), !shown.isEmpty(), widget});
            }
        }
        std::sort(order_.begin(), order_.end(), [](const Place &a, const Place &b) {
            if (a.shown != b.shown) {
                return a.shown;
            }
            return a.y != b.y ? a.y < b.y : a.x < b.x;
        });
        for (PacedWidget *widget : queue_) {
            if (widget != nullptr) {
                widget->pacerSlot_ = -1;
            }
        }
        queue_.clear(); // keeps its capacity: no allocation in the steady state
        queued_ = 0;
        flushing_ = true;
        // A widget handed to Qt may delete another one still in order_ (say,
        // from an accessibility handler): its destructor nulls its entry here.
        for (std::size_t i = 0; i < order_.size(); ++i) {
            if (PacedWidget *widget = order_[i].widget) {
                order_[i].widget = nullptr;
                widget->flushPaced(order_[i].shown);
            }
        }
        flushing_ = false;
        order_.clear();
        sinceFlush_.start();
    }

    // A widget going away while flush() walks order_.
    void forget(PacedWidget *widget) {
        if (!flushing_) {
            return;
        }
        for (Place &place : order_) {
            if (place.widget == widget) {
                place.widget = nullptr;
            }
        }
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

    struct Place {
        int y; // of the shown part, in the window
        int x;
        bool shown;
        PacedWidget *widget;
    };

    static inline QPointer<RowPacer> current_;
    QTimer timer_;
    QElapsedTimer sinceFlush_;
    std::vector<PacedWidget *> queue_; // null where a widget left before its turn
    int queued_ = 0;
    std::vector<Place> order_; // the queue being handed to Qt, in window order
    bool flushing_ = false;
    std::vector<std::shared_ptr<const GlyphTable>> glyphTables_;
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

class LabelAccessible final : public QAccessibleWidget {
public:
    explicit LabelAccessible(ChannelLabel *label) : QAccessibleWidget(label, QAccessible::StaticText) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) {
            const auto *label = static_cast<const ChannelLabel *>(widget());
            const QString explicitName = label->accessibleName();
            return explicitName.isEmpty() ? label->text() : explicitName;
        }
        return QAccessibleWidget::text(kind);
    }
};

// Read-only, as the progress bar's own interface.
class BarAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit BarAccessible(ChannelBar *bar) : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

    void *interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface) {
            return static_cast<QAccessibleValueInterface *>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) {
            const QString explicitName = bar()->accessibleName();
            return explicitName.isEmpty() ? QStringLiteral("Channel %1").arg(bar()->channel()) : explicitName;
        }
        if (kind == QAccessible::Value) {
            return QString::number(bar()->value());
        }
        return QAccessibleWidget::text(kind);
    }

    QVariant currentValue() const override { return bar()->value(); }
    void setCurrentValue(const QVariant &) override {}
    QVariant maximumValue() const override { return bar()->maximum(); }
    QVariant minimumValue() const override { return bar()->minimum(); }
    QVariant minimumStepSize() const override { return 0; }

private:
    const ChannelBar *bar() const { return static_cast<const ChannelBar *>(widget()); }
};

QAccessibleInterface *rowAccessibleFactory(const QString &, QObject *object) {
    if (auto *label = qobject_cast<ChannelLabel *>(object)) {
        return new LabelAccessible(label);
    }
    if (auto *bar = qobject_cast<ChannelBar *>(object)) {
        return new BarAccessible(bar);
    }
    return nullptr;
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

// ---- ChannelLabel ----

ChannelLabel::ChannelLabel(QWidget *parent) : QWidget(parent) {
    installChannelRowAccessibility();
    setAttribute(Qt::WA_OpaquePaintEvent);
}

ChannelLabel::~ChannelLabel() {
    unqueuePaced();
}

void ChannelLabel::setText(const QString &text) {
    utf8Valid_ = false;
    if (text == text_) {
        return;
    }
    text_ = text;
    textChanged();
}

void ChannelLabel::setTextUtf8(std::string_view utf8) {
    if (utf8Valid_ && std::string_view(utf8_) == utf8) {
        return;
    }
    const bool ascii =
        std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        const auto size = static_cast<qsizetype>(utf8.size());
        bool same = text_.size() == size;
        for (qsizetype i = 0; same && i < size; ++i) {
            same = text_.at(i).unicode() == static_cast<char16_t>(utf8[static_cast<std::size_t>(i)]);
        }
        utf8_.assign(utf8);
        utf8Valid_ = true;
        if (same) {
            return;
        }
        text_.resize(size); // reuses the buffer unless text() or a paint still shares it
        QChar *out = text_.data();
        for (qsizetype i = 0; i < size; ++i) {
            out[i] = QChar(static_cast<char16_t>(utf8[static_cast<std::size_t>(i)]));
        }
    } else {
        QString converted = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
        utf8_.assign(utf8);
        utf8Valid_ = true;
        if (converted == text_) {
            return;
        }
        text_ = std::move(converted);
    }
    textChanged();
}

void ChannelLabel::textChanged() {
    if (detail::accessibilityActive()) {
        nameAnnounce_ = true;
    }
    queuePaced();
}

void ChannelLabel::flushPaced(bool shown) {
    // Equal when the text changed back within the frame, or when a whole paint
    // has already shown it.
    if (text_ != paintedText_) {
        if (shown) {
            const auto [left, right] = glyphs().changedSpan(paintedText_, text_, rect());
            if (left <= right) {
                update(left, 0, right - left + 1, height());
            }
        }
        paintedText_ = text_;
    }
    if (nameAnnounce_) {
        nameAnnounce_ = false;
        if (detail::accessibilityActive()) {
            QAccessibleEvent event(this, QAccessible::NameChanged);
            QAccessible::updateAccessibility(&event);
        }
    }
}

const detail::GlyphTable &ChannelLabel::glyphs() {
    if (!glyphs_) {
        glyphs_ = detail::RowPacer::instance()->glyphsFor(font());
    }
    return *glyphs_;
}

QSize ChannelLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    const int width = std::max(metrics.horizontalAdvance(text_),
                               metrics.horizontalAdvance(QStringLiteral("Ch 63: -10.0000")));
    return {width + 4, std::max(17, metrics.height() + 2)};
}

QSize ChannelLabel::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text_), metrics.height()};
}

void ChannelLabel::paintEvent(QPaintEvent *event) {
    // A partial paint shows the text last handed to Qt, as the rest of the
    // label still does; a whole paint may show the latest one.
    const QRect dirty = event->rect();
    if (event->region().rectCount() == 1 && dirty.contains(rect())) {
        paintedText_ = text_;
    }
    QPainter painter(this);
    const QPalette &colours = palette();
    painter.fillRect(dirty, colours.color(backgroundRole()));
    if (paintedText_.isEmpty()) {
        return;
    }
    painter.setPen(colours.color(foregroundRole()));
    detail::GlyphTable::Run run;
    if (glyphs().layOut(paintedText_, run)) {
        glyphs_->draw(painter, rect(), run, dirty.left(), dirty.right());
    } else {
        painter.drawText(rect(), Qt::AlignCenter, paintedText_);
    }
}

void ChannelLabel::changeEvent(QEvent *event) {
    if (event->type() == QEvent::FontChange) {
        glyphs_.reset();
    }
    QWidget::changeEvent(event);
}

// ---- ChannelBar ----

ChannelBar::ChannelBar(int channel, QWidget *parent) : QWidget(parent), channel_(channel) {
    installChannelRowAccessibility();
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    fill_ = paintedFill_ = fillFor(value_);
}

ChannelBar::~ChannelBar() {
    unqueuePaced();
}

void ChannelBar::setMinimum(int minimum) {
    if (minimum > maximum_ || minimum == minimum_) {
        return; // refused as the original control refuses it, or nothing to do
    }
    minimum_ = minimum;
    const int old = value_;
    value_ = clampToBar(value_, minimum_, maximum_);
    stateChanged(value_ != old);
}

void ChannelBar::setMaximum(int maximum) {
    if (maximum < minimum_ || maximum == maximum_) {
        return;
    }
    maximum_ = maximum;
    const int old = value_;
    value_ = clampToBar(value_, minimum_, maximum_);
    stateChanged(value_ != old);
}

void ChannelBar::setValue(int value) {
    value = clampToBar(value, minimum_, maximum_);
    if (value == value_) {
        return;
    }
    value_ = value;
    stateChanged(true);
}

int ChannelBar::fillFor(int value) const {
    const std::int64_t inner = std::max(0, width() - 2);
    const std::int64_t span = std::int64_t{maximum_} - minimum_;
    if (span <= 0) {
        return 0;
    }
    const std::int64_t offset = std::int64_t{value} - minimum_;
    // Nearest pixel, halves up: offset * inner / span, exactly.
    return static_cast<int>((2 * offset * inner + span) / (2 * span));
}

void ChannelBar::stateChanged(bool valueChanged) {
    fill_ = fillFor(value_);
    if (valueChanged && detail::accessibilityActive()) {
        valueAnnounce_ = true;
    }
    if (fill_ != paintedFill_ || valueAnnounce_) {
        queuePaced();
    }
}

void ChannelBar::flushPaced(bool shown) {
    // Equal when the fill went back within the frame, or when a whole paint
    // has already shown it.
    if (fill_ != paintedFill_) {
        if (shown) {
            // The strip spans the bar's full height (its border rows too), so
            // that it shares a band with the row's label in the window's dirty
            // region.
            const int low = std::min(fill_, paintedFill_);
            const int high = std::max(fill_, paintedFill_);
            update(1 + low, 0, high - low, height());
        }
        paintedFill_ = fill_;
    }
    if (valueAnnounce_) {
        valueAnnounce_ = false;
        if (detail::accessibilityActive()) {
            QAccessibleValueChangeEvent event(this, value_);
            QAccessible::updateAccessibility(&event);
        }
    }
}

QSize ChannelBar::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(QLatin1Char('0')) * 20, std::max(17, metrics.height() + 2)};
}

QSize ChannelBar::minimumSizeHint() const {
    return {4, 3};
}

void ChannelBar::paintEvent(QPaintEvent *event) {
    // A partial paint shows the fill last handed to Qt, as the rest of the bar
    // still does (so a later strip from there is right); a whole paint may show
    // the latest one.
    const QRect dirty = event->rect();
    const QRect whole = rect();
    if (event->region().rectCount() == 1 && dirty.contains(whole)) {
        paintedFill_ = fill_;
    }
    const int fill = paintedFill_;
    QPainter painter(this);
    const QPalette &colours = palette();
    const QRect inner = whole.adjusted(1, 1, -1, -1);

    if (!inner.contains(dirty)) {
        const QColor border = colours.color(QPalette::Mid);
        const QRect edges[] = {
            {whole.left(), whole.top(), whole.width(), 1},
            {whole.left(), whole.bottom(), whole.width(), 1},
            {whole.left(), whole.top() + 1, 1, whole.height() - 2},
            {whole.right(), whole.top() + 1, 1, whole.height() - 2},
        };
        for (const QRect &edge : edges) {
            const QRect part = edge & dirty;
            if (!part.isEmpty()) {
                painter.fillRect(part, border);
            }
        }
    }
    const QRect filled = QRect(inner.left(), inner.top(), fill, inner.height()) & dirty;
    if (!filled.isEmpty()) {
        painter.fillRect(filled, colours.color(QPalette::Highlight));
    }
    const QRect empty = QRect(inner.left() + fill, inner.top(), inner.width() - fill, inner.height()) & dirty;
    if (!empty.isEmpty()) {
        painter.fillRect(empty, colours.color(QPalette::Base));
    }
}

void ChannelBar::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // Qt repaints the whole bar after a resize: that paint shows the new fill.
    fill_ = paintedFill_ = fillFor(value_);
}

} // namespace voltview
