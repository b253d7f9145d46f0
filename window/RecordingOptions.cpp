/*
 * Builds the recording dialog's optional settings as rows of a grid and turns what is checked into
 * a RecordingPlan. The constructor lays out each row through addChoice, which returns the row's
 * widgets as a Choice. Nothing is stored as the user edits: plan() reads the widgets at the moment
 * it is called, passing each Choice through chosen(), where 0 stands for a choice not made.
 */
#include "window/RecordingOptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QSpinBox>

#include <cmath>

namespace voltview {

RecordingOptions::RecordingOptions(bool stream, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("RecordingOptions"));
    // Installed before the first addChoice, which fetches this grid back through layout() and
    // casts it.
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    const QString seconds = QStringLiteral("seconds");
    const QString minutes = QStringLiteral("minutes");
    splitEvery_ = addChoice("SplitEvery", QStringLiteral("New file every"), 1,
                            {{seconds, 1.0}, {minutes, 60.0}, {QStringLiteral("hours"), 3600.0}}, 2);
    splitSize_ = addChoice("SplitSize", QStringLiteral("New file at"), 100,
                           {{QStringLiteral("MB"), 1e6}, {QStringLiteral("GB"), 1e9}}, 0);
    keep_ =
        addChoice("Keep", QStringLiteral("Keep only the newest"), 24, {{QStringLiteral("files"), 1.0}}, 0);
    every_ = addChoice("Every", QStringLiteral("Statistics every"), 1,
                       {{QStringLiteral("milliseconds"), 1e-3}, {seconds, 1.0}, {minutes, 60.0}}, 1);
    every_.box->setToolTip(QStringLiteral("One row per interval with each channel's minimum, maximum, mean "
                                          "and RMS, instead of every scan"));
    // Only parts can be kept.
    const auto updateKeep = [this] {
        // Clearing both split boxes disables this box but leaves its check mark, so chosen() tests
        // isEnabled as well.
        keep_.box->setEnabled(splitEvery_.box->isChecked() || splitSize_.box->isChecked());
    };
    connect(splitEvery_.box, &QCheckBox::toggled, this, updateKeep);
    connect(splitSize_.box, &QCheckBox::toggled, this, updateKeep);
    // The toggled signal comes only with a change, so the starting state, with both splits
    // unchecked, has to be applied by hand.
    updateKeep();
    if (stream) {
        keepGoing_ = new QCheckBox(QStringLiteral("Restart the stream after an overrun"), this);
        keepGoing_->setObjectName(QStringLiteral("KeepGoingCheck"));
        grid->addWidget(keepGoing_, grid->rowCount(), 0, 1, 3);
    }
}

RecordingOptions::Choice
RecordingOptions::addChoice(const char *name, const QString &text, int amount,
                            const std::initializer_list<std::pair<QString, double>> &units, int unit) {
    auto *grid = static_cast<QGridLayout *>(layout());
    const int row = grid->rowCount();
    Choice choice;
    choice.box = new QCheckBox(text, this);
    choice.box->setObjectName(QString::fromLatin1(name) + QStringLiteral("Check"));
    choice.amount = new QSpinBox(this);
    choice.amount->setObjectName(QString::fromLatin1(name) + QStringLiteral("Amount"));
    choice.amount->setRange(1, 99999);
    choice.amount->setValue(amount);
    choice.amount->setAccessibleName(text);
    QWidget *unitWidget = nullptr;
    if (units.size() == 1) {
        // choice.unit stays null here and chosen() then multiplies by 1, so a lone unit's own
        // factor is never read and has to be 1.
        unitWidget = new QLabel(units.begin()->first, this);
    } else {
        choice.unit = new QComboBox(this);
        choice.unit->setObjectName(QString::fromLatin1(name) + QStringLiteral("Unit"));
        choice.unit->setAccessibleName(text + QStringLiteral(" (unit)"));
        // The factor travels as the item's data, where chosen() finds it: 5 with "minutes"
        // selected gives 5 * 60 = 300 seconds.
        for (const auto &[label, factor] : units)
            choice.unit->addItem(label, factor);
        choice.unit->setCurrentIndex(unit);
        unitWidget = choice.unit;
    }
    grid->addWidget(choice.box, row, 0);
    grid->addWidget(choice.amount, row, 1);
    grid->addWidget(unitWidget, row, 2);
    // The cast gives both list entries one type, without which the list's type could not be
    // deduced.
    for (QWidget *w : {static_cast<QWidget *>(choice.amount), unitWidget}) {
        w->setEnabled(false);
        connect(choice.box, &QCheckBox::toggled, w, &QWidget::setEnabled);
    }
    return choice;
}

// The amount in the unit's base (seconds, bytes, files); 0 when not checked.
double RecordingOptions::chosen(const Choice &choice) {
    if (!choice.box->isEnabled() || !choice.box->isChecked())
        return 0.0;
    return choice.amount->value() * (choice.unit ? choice.unit->currentData().toDouble() : 1.0);
}

RecordingPlan RecordingOptions::plan() const {
    RecordingPlan plan;
    plan.splitEverySeconds = chosen(splitEvery_);
    // Rounded to whole bytes; the largest entry, 99999 GB, is about 1e14 and fits easily.
    plan.splitBytes = static_cast<std::uint64_t>(std::llround(chosen(splitSize_)));
    plan.keepParts = static_cast<unsigned>(chosen(keep_));
    plan.everySeconds = chosen(every_);
    return plan;
}

bool RecordingOptions::keepGoing() const {
    // The box exists only for a stream; otherwise the answer is false.
    return keepGoing_ && keepGoing_->isChecked();
}

} // namespace voltview
