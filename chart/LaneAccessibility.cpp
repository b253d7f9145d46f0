/*
 * Presents a ChartView to assistive technology as a chart whose children are its lanes. The
 * installed factory makes a ViewAccessible when Qt asks about a ChartView, and that object creates
 * a LaneAccessible the first time a lane is requested, keeping its id until it is destroyed
 * itself. Lane objects store no figures, only a guarded view pointer and a position. They look up
 * channel, scale and latest volts on each query, so one object can stand for another channel once
 * the shown channels change.
 */
#include "chart/LaneAccessibility.h"

#include "chart/ChartView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>

#include <array>
#include <cmath>
#include <mutex>

namespace voltview {

namespace {

// Size of the id table in ViewAccessible; child refuses any index beyond it.
constexpr int MostLanes = 64;

// One lane, made and deleted by the view's interface; it reads the view's state whenever asked.
class LaneAccessible final : public QAccessibleInterface, public QAccessibleValueInterface {
public:
    LaneAccessible(ChartView *view, int lane) : view_(view), lane_(lane) {}

    const ChartView *view() const { return view_; }
    int lane() const { return lane_; }

    // The cast matters because the value interface is the second base: its address differs from
    // this, and a void pointer cannot correct that later.
    void *interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return nullptr;
    }
    // The guarded pointer turns null when the view is destroyed, so a lane that outlives it
    // reports itself invalid.
    bool isValid() const override { return !view_.isNull(); }
    // A lane has no QObject behind it, so Qt cannot find it by object; child registers it and uses
    // the id instead.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override {
        const QAccessibleInterface *up = parent();
        return up != nullptr ? up->window() : nullptr;
    }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override {
        return view_ ? QAccessible::queryAccessibleInterface(view_.data()) : nullptr;
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override {
        if (!view_)
            return {};
        // laneRect takes the lane's position, not its channel. Moving the left edge by LabelWidth
        // takes in the label beside the lane.
        const QRect r = view_->laneRect(lane_).adjusted(-ChartView::LabelWidth, 0, 0, 0);
        return QRect(view_->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::ProgressBar; }
    QAccessible::State state() const override {
        QAccessible::State state;
        // A lane object stays registered when fewer lanes are shown: with two lanes left, the
        // object for lane 3 has no channel and reports itself invisible.
        state.invisible = !view_ || !view_->isVisible() || channel() < 0;
        state.readOnly = true;
        return state;
    }
    QString text(QAccessible::Text kind) const override {
        const int ch = channel();
        if (ch < 0)
            return {};
        if (kind == QAccessible::Name)
            return QStringLiteral("Ch %1").arg(ch);
        if (kind == QAccessible::Value)
            return QString::number(volts(), 'f', 4);
        return {};
    }

    QVariant currentValue() const override { return volts(); }
    void setCurrentValue(const QVariant &) override {}
    // The scale is looked up by channel, as a pair of minimum and maximum. Without a channel both
    // ends are 0.
    QVariant maximumValue() const override {
        return channel() < 0 ? 0.0 : view_->laneScale(channel()).second;
    }
    QVariant minimumValue() const override { return channel() < 0 ? 0.0 : view_->laneScale(channel()).first; }
    QVariant minimumStepSize() const override { return 0; }

private:
    // Translates the position into a channel number: if lanes() gives {2, 5}, lane 1 reads channel
    // 5. It returns -1 when the view is gone or the position is past the end, so a result of 0 or
    // more also proves that view_ is set.
    int channel() const {
        if (!view_)
            return -1;
        const std::vector<int> lanes = view_->lanes();
        return lane_ < static_cast<int>(lanes.size()) ? lanes[static_cast<std::size_t>(lane_)] : -1;
    }
    // NaN and infinity become 0.0, so that the value and its text are finite numbers.
    double volts() const {
        const int ch = channel();
        const double v = ch < 0 ? 0.0 : view_->feed().latest(ch);
        return std::isfinite(v) ? v : 0.0;
    }

    QPointer<ChartView> view_;
    int lane_;
};

class ViewAccessible final : public QAccessibleWidget {
public:
    explicit ViewAccessible(ChartView *view) : QAccessibleWidget(view, QAccessible::Chart) {}
    // The registered lanes belong to Qt's accessibility cache, not to this object, so they are
    // deleted through their ids.
    ~ViewAccessible() override {
        for (const QAccessible::Id id : ids_)
            if (id != 0)
                QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return static_cast<int>(view()->lanes().size()); }
    // Creates a lane on first request and returns the same one afterwards. Its slot is not cleared
    // when the lane count drops, so a lane that comes back keeps its id.
    QAccessibleInterface *child(int index) const override {
        if (index < 0 || index >= std::min(MostLanes, childCount()))
            return nullptr;
        const auto at = static_cast<std::size_t>(index);
        if (ids_[at] == 0)
            ids_[at] = QAccessible::registerAccessibleInterface(new LaneAccessible(view(), index));
        return QAccessible::accessibleInterface(ids_[at]);
    }
    int indexOfChild(const QAccessibleInterface *child) const override {
        // The cast gives null for a foreign interface. The view is compared too, because a lane of
        // another chart would carry a plausible index.
        const auto *lane = dynamic_cast<const LaneAccessible *>(child);
        return lane != nullptr && lane->view() == widget() ? lane->lane() : -1;
    }

private:
    ChartView *view() const { return static_cast<ChartView *>(widget()); }

    // Id 0 marks a lane not yet requested; mutable because child is const but fills the table.
    mutable std::array<QAccessible::Id, MostLanes> ids_{};
};

// Returning null for other objects lets Qt go on to its other factories.
QAccessibleInterface *laneAccessibleFactory(const QString &, QObject *object) {
    if (auto *view = qobject_cast<ChartView *>(object))
        return new ViewAccessible(view);
    return nullptr;
}

} // namespace

void installLaneAccessibility() {
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(laneAccessibleFactory); });
}

} // namespace voltview
