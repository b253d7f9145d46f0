#pragma once

// The light channel-row widgets: a label and a bar that stay cheap at thousands
// of rewrites per second.
//
// Setters store the new state at once: text(), value() and the accessible
// interfaces read it immediately. Painting follows the screen: a changed widget
// is queued with a process-wide pacer whose single-shot 16 ms timer, started
// only while something is queued, hands each queued widget's changed rectangle
// to Qt with update(). So a widget paints at most about 60 times a second
// however often it is rewritten, and nothing runs while nothing changes. A bar
// repaints only the strip between its old and new fill, a label only the span
// where its old and new texts differ, drawn from cached glyphs (no text shaping)
// when every character is a plain Latin-1 one; a row that its ancestors clip
// away (scrolled out of view) is not repainted until it shows again.
// Accessibility events (value and name changes) are sent at the same pace, and
// only while QAccessible::isActive().
//
// A partial paint shows the state last handed to Qt, so that it matches the
// rest of the widget; a paint of the whole widget (a show, a resize, grab())
// shows the latest state.

#include <QString>
#include <QWidget>

#include <memory>
#include <string>
#include <string_view>

class QPaintEvent;
class QResizeEvent;
class QEvent;

namespace voltview {

namespace detail {
class GlyphTable;
class RowPacer;

// What the pacer knows of a widget: where it sits in the queue and how to
// hand its pending change to Qt.
class PacedWidget {
public:
    PacedWidget() = default;
    PacedWidget(const PacedWidget &) = delete;
    PacedWidget &operator=(const PacedWidget &) = delete;

protected:
    ~PacedWidget() = default;
    void queuePaced();   // queue this widget for the next frame (no-op when queued)
    void unqueuePaced(); // call from the widget's destructor
    // Hand the pending change to Qt: update() the changed rectangle when
    // `shown`; otherwise (clipped away by its ancestors) only take the change as
    // painted, since Qt paints the whole of what scrolls into view.
    virtual void flushPaced(bool shown) = 0;
    virtual QWidget *pacedWidget() = 0;

private:
    friend class RowPacer;
    int pacerSlot_ = -1;
};

// For tests on a platform without an accessibility bridge (offscreen): treat
// accessibility as active, as QAccessible::isActive() is while a screen reader
// listens.
void setAccessibilityAssumedActive(bool active);
} // namespace detail

// Installs the accessibility factory for the row widgets. The constructors
// call it; calling it again does nothing.
void installChannelRowAccessibility();

// Hands every queued change to Qt now (update() on each changed rectangle)
// instead of at the next pacer tick; the paints follow at the next event
// processing. For tests and benchmarks.
void flushPendingRowPaints();

// True while some row widget has a change the pacer has not handed to Qt yet
// (and so while the pacer's timer runs).
bool hasPendingRowPaints();

// A fixed-size label: one line of text, centred horizontally and vertically,
// in the parent's font, palette WindowText on Window. Its geometry is the
// layout code's business: a text change never asks for a new size.
class ChannelLabel final : public QWidget, private detail::PacedWidget {
    Q_OBJECT

public:
    explicit ChannelLabel(QWidget *parent = nullptr);
    ~ChannelLabel() override;

    QString text() const { return text_; }
    void setText(const QString &text);
    // Hot path: compares the bytes with the last ones given here and converts
    // only on a change (plain ASCII in place, into the label's own buffer).
    void setTextUtf8(std::string_view utf8);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void textChanged();
    const detail::GlyphTable &glyphs();
    void flushPaced(bool shown) override;
    QWidget *pacedWidget() override { return this; }

    QString text_;
    std::string utf8_;       // the bytes of the last setTextUtf8, while utf8Valid_
    bool utf8Valid_ = false; // false after setText(QString)
    QString paintedText_;    // the text on screen once Qt has painted what it was handed
    std::shared_ptr<const detail::GlyphTable> glyphs_; // for font(); reset on a font change
    bool nameAnnounce_ = false;                        // a text change waits for its accessibility event
};

// A flat horizontal bar with a progress bar's settings (smooth, one continuous
// fill from the left edge, which stands for the minimum). Limits and value are
// whole numbers (millivolts in Voltview).
class ChannelBar final : public QWidget, private detail::PacedWidget {
    Q_OBJECT

public:
    // channel 0..63, for the accessible name "Channel N".
    explicit ChannelBar(int channel, QWidget *parent = nullptr);
    ~ChannelBar() override;

    int channel() const { return channel_; }
    int minimum() const { return minimum_; }
    int maximum() const { return maximum_; }
    int value() const { return value_; }

    // Like a progress bar control: a minimum above the maximum, or a maximum
    // below the minimum, is refused (ignored). After a change of limits the
    // value is clamped into them. A new bar holds 0..100, value 0.
    void setMinimum(int minimum);
    void setMaximum(int maximum);
    // A value beyond a limit is stored (and shown) at that limit.
    void setValue(int value);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int fillFor(int value) const; // filled pixels of the inner width
    void stateChanged(bool valueChanged);
    void flushPaced(bool shown) override;
    QWidget *pacedWidget() override { return this; }

    int channel_;
    int minimum_ = 0;
    int maximum_ = 100;
    int value_ = 0;
    int fill_ = 0;               // filled inner pixels for value_ at the current width
    int paintedFill_ = 0;        // the fill on screen once Qt has painted what it was handed
    bool valueAnnounce_ = false; // a value change waits for its accessibility event
};

} // namespace voltview
