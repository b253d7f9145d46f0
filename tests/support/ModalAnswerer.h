// Answers the modal windows a handler opens (message boxes, dialogs), since exec() only returns once one
// is closed. What it saw, and the state of the world at that moment, are kept for the test to check.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <functional>
#include <vector>

struct SeenModal {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};

class ModalAnswerer {
public:
    // `act` closes the modal widget; `atSight` runs first, while it is up.
    explicit ModalAnswerer(std::function<void(QWidget *)> act = accept, std::function<void()> atSight = {})
        : act_(std::move(act)), atSight_(std::move(atSight)) {
        timer_.setInterval(2);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            SeenModal s;
            s.title = modal->windowTitle();
            if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                s.text = box->text();
                s.icon = box->icon();
                s.buttons = box->standardButtons();
            }
            seen.push_back(s);
            if (atSight_)
                atSight_();
            act_(modal);
        });
        timer_.start();
    }

    static void accept(QWidget *w) {
        if (auto *box = qobject_cast<QMessageBox *>(w))
            box->button(QMessageBox::Ok)->click();
        else
            w->close();
    }

    std::vector<SeenModal> seen;

private:
    std::function<void(QWidget *)> act_;
    std::function<void()> atSight_;
    QTimer timer_;
};
