// The recording dialog's choices for a long recording: parts split on time or size, a ring of the newest
// parts, rows of statistics per interval and, for a stream, a restart after an overrun. With none checked a
// recording is one file of every scan, as always.
#pragma once

#include "recorder/RecordingPlan.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QSpinBox;

namespace voltview {

class RecordingOptions : public QWidget {
    Q_OBJECT

public:
    // `stream`: the acquisition is a stream, which the device may end by itself.
    explicit RecordingOptions(bool stream, QWidget *parent = nullptr);

    RecordingPlan plan() const;
    bool keepGoing() const;

private:
    // A check box, an amount and its unit on one row of the grid; the amount and unit only while checked.
    struct Choice {
        QCheckBox *box = nullptr;
        QSpinBox *amount = nullptr;
        QComboBox *unit = nullptr; // none for a single unit, which a label names
    };
    Choice addChoice(const char *name, const QString &text, int amount,
                     const std::initializer_list<std::pair<QString, double>> &units, int unit);
    static double chosen(const Choice &choice);

    Choice splitEvery_;
    Choice splitSize_;
    Choice keep_;
    Choice every_;
    QCheckBox *keepGoing_ = nullptr;
};

} // namespace voltview
