#include "window/rows/RowAccessibility.h"

#include "window/rows/ChannelBars.h"
#include "window/rows/ChannelTexts.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>

#include <array>
#include <mutex>

namespace voltview {

namespace {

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

QAccessibleInterface *rowAccessibleFactory(const QString &, QObject *object) {
    if (auto *panel = qobject_cast<RowPanel *>(object)) {
        return new PanelAccessible(panel);
    }
    return nullptr;
}

} // namespace

void installChannelRowAccessibility() {
    // Qt keeps accessibility factories process-wide, and a factory is its only
    // way to give a widget class an interface of its own. This one holds no
    // state and answers for row panels alone, so one installation serves every
    // panel of every window.
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(rowAccessibleFactory); });
}

} // namespace voltview
