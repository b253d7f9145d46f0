// The text panel: state readable at once, where a change repaints, what it
// draws from its glyphs, and whether the widest row texts fit.

#include "core/Numbers.h"
#include "tests/window/rows/RowTestSupport.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QLabel>

#include <algorithm>
#include <cstdio>
#include <string>

namespace rowtests {
namespace {

// ---- State is readable at once ----

TEST(ChannelTexts, StateIsReadableImmediately) {
    RowPacer pacer;
    ChannelTexts texts(pacer, RowHeight);
    texts.setText(3, QStringLiteral("Ch 3"));
    EXPECT_EQ(texts.text(3), QStringLiteral("Ch 3"));
    texts.setTextUtf8(3, "Ch 3: -1.250");
    EXPECT_EQ(texts.text(3), QStringLiteral("Ch 3: -1.250"));
    const QString held = texts.text(3); // shares the row's buffer until the next rewrite
    texts.setTextUtf8(3, "Ch 3: -1.375");
    EXPECT_EQ(held, QStringLiteral("Ch 3: -1.250"));
    EXPECT_EQ(texts.text(3), QStringLiteral("Ch 3: -1.375"));
    texts.setTextUtf8(3, "Ch 3: 1\xD9\xAB"
                         "250"); // a non-ASCII separator (U+066B)
    EXPECT_EQ(texts.text(3), QStringLiteral("Ch 3: 1") + QChar(0x066B) + QStringLiteral("250"));
    EXPECT_EQ(texts.text(4), QString()) << "other rows are untouched";
}

TEST(ChannelTexts, SetTextForgetsTheBytesOfTheLastSetTextUtf8) {
    RowPacer pacer;
    ChannelTexts texts(pacer, RowHeight);
    texts.setTextUtf8(1, "Ch 1: 0.500");
    texts.setText(1, QStringLiteral("Ch 1"));
    texts.setTextUtf8(1, "Ch 1: 0.500"); // the same bytes as before, yet a different text now
    EXPECT_EQ(texts.text(1), QStringLiteral("Ch 1: 0.500"));
    texts.setTextUtf8(1, "");
    EXPECT_EQ(texts.text(1), QString());
}

// Over the lines of the bars' insides: a row's text and bar changes share a band.
TEST_F(ShownRows, ATextRepaintsWhereItChanged) {
    const QRect box = texts->rowRect(12);
    texts->setText(12, QStringLiteral("Ch 12: 1.239")); // same width: only the last digit differs
    settle(pacer);
    ASSERT_EQ(textPaints->rects.size(), 1u);
    const QRect lastDigit = textPaints->rects[0];
    EXPECT_EQ(lastDigit.top(), box.top() + 1);
    EXPECT_EQ(lastDigit.height(), box.height() - 2);
    EXPECT_GT(lastDigit.left(), box.center().x());
    EXPECT_LT(lastDigit.width(), box.width() / 4);

    texts->setText(12, QStringLiteral("Ch 12: -1.239")); // wider: the whole text moves
    settle(pacer);
    ASSERT_EQ(textPaints->rects.size(), 2u);
    EXPECT_LT(textPaints->rects[1].left(), box.left() + box.width() / 4);
    EXPECT_GT(textPaints->rects[1].right(), box.left() + box.width() * 3 / 4);
    EXPECT_EQ(textPaints->rects[1].height(), box.height() - 2);
}

// A change whose ink reaches beyond the lines of the bars' insides repaints
// the whole row (in a font large enough for accents and descenders to reach
// there).
TEST_F(ShownRows, ChangesWithInkBeyondTheBarsInsidesRepaintTheWholeRow) {
    QFont large = texts->font();
    large.setPixelSize(16);
    texts->setFont(large);
    settle(pacer);
    const QString tall = QString::fromUtf8("Ch 9: \u00C9\u00C5 1.2"); // accents over capitals
    const QString deep = QStringLiteral("Ch 9: gjpq 1.2");            // descenders
    const QString plain = QStringLiteral("Ch 9: 12.345");
    const QString steps[] = {tall, plain, deep, plain, tall, deep, plain};
    for (const QString &text : steps) {
        texts->setText(9, text);
        settle(pacer);
        const QRect row = texts->rowRect(9).translated(texts->pos());
        const QImage screen = onScreen(window).copy(row);
        const QImage whole = window.grab(row).toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_TRUE(screen == whole) << text.toStdString();
    }
}

// The texts are drawn from cached glyphs; they must look as a centred stock
// label in the same font would.
TEST(ChannelTexts, DrawTheirTextsAsACentredStockLabelDoes) {
    RowPacer pacer;
    QWidget window;
    useWindowFont(window);
    auto *texts = new ChannelTexts(pacer, RowHeight, &window);
    texts->setGeometry(0, 0, 96, 1090);
    auto *stock = new QLabel(&window);
    stock->setFont(texts->font());
    stock->setAlignment(Qt::AlignCenter);
    stock->setGeometry(0, 0, 94, 17);
    const QString samples[] = {
        QStringLiteral("Ch 0"),
        QStringLiteral("Ch 63: -10.000"),
        QStringLiteral("Ch 63: -10.0000 V"),
        QStringLiteral("Ch 7: 0.0313 V"),
        QStringLiteral("Ch 9: nan"),
        QStringLiteral("Ch 9: -inf V"),
        QStringLiteral("Ch 1: 2,500"),
        QStringLiteral("Ch 1: 1") + QChar(0x066B) + QStringLiteral("5"), // drawn through the text layout
    };
    int row = 0;
    for (const QString &text : samples) {
        texts->setText(row, text);
        pacer.flushPendingPaints();
        stock->setText(text);
        const QImage ours = grabbed(*texts, texts->rowRect(row));
        const QImage theirs = stock->grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_TRUE(ours == theirs) << text.toStdString();

        // Roughly centred: the ink's middle lies near the row's middle.
        const QRgb background = ours.pixel(0, 0);
        int left = ours.width(), right = -1, top = ours.height(), bottom = -1;
        for (int y = 0; y < ours.height(); ++y) {
            for (int x = 0; x < ours.width(); ++x) {
                if (ours.pixel(x, y) != background) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
        }
        ASSERT_GE(right, left) << "no text drawn: " << text.toStdString();
        EXPECT_NEAR((left + right) / 2.0, (ours.width() - 1) / 2.0, 2.5) << text.toStdString();
        EXPECT_NEAR((top + bottom) / 2.0, (ours.height() - 1) / 2.0, 2.5) << text.toStdString();
        ++row;
    }
}

// The glyphs follow the panel's font: after a change of font the texts look
// as a stock label in the new font does.
TEST(ChannelTexts, DrawInTheirNewFontAfterAFontChange) {
    RowPacer pacer;
    QWidget window;
    useWindowFont(window);
    auto *texts = new ChannelTexts(pacer, RowHeight, &window);
    texts->setGeometry(0, 0, 96, 1090);
    auto *stock = new QLabel(&window);
    stock->setAlignment(Qt::AlignCenter);
    stock->setGeometry(0, 0, 94, 17);
    const QString text = QStringLiteral("Ch 7: 0.0313 V");
    texts->setText(7, text);
    stock->setText(text);
    for (const int pixels : {11, 9, 10}) {
        QFont font = texts->font();
        font.setPixelSize(pixels);
        texts->setFont(font);
        stock->setFont(font);
        pacer.flushPendingPaints();
        EXPECT_TRUE(grabbed(*texts, texts->rowRect(7)) == grabbed(*stock, stock->rect())) << pixels << " px";
    }
}

// The widest texts the programs write: voltscan's with four decimals and " V",
// voltstream's with three, and a row's idle text. Each fits its 94-pixel row in
// the panel's font at 1x and at 2x (and the test runs again on a screen of
// device pixel ratio 2): measured, and with no ink cut at either end.
TEST(RowTextFit, TheWidestRowTextsFitTheirRow) {
    RowPacer pacer;
    QWidget window;
    useWindowFont(window);
    auto *texts = new ChannelTexts(pacer, RowHeight, &window);
    texts->setGeometry(0, 0, 96, 1090);
    constexpr int row = 63;
    const QRect box = texts->rowRect(row);
    ASSERT_EQ(box.width(), 94);
    const std::string widest[] = {"Ch 63: " + voltview::voltsText(-10.0, 4) + " V",
                                  "Ch 63: " + voltview::voltsText(-10.0, 3), "Ch 63"};
    const QFontMetricsF metrics(texts->font());
    std::printf("[   NOTE   ] row font: %s, stretch %d, screen ratio %.1f\n",
                qPrintable(QFontInfo(texts->font()).family()), texts->font().stretch(),
                window.devicePixelRatioF());
    const QRgb background = texts->palette().color(QPalette::Window).rgb();
    for (const std::string &utf8 : widest) {
        const QString text = QString::fromStdString(utf8);
        SCOPED_TRACE(utf8);
        EXPECT_LE(metrics.horizontalAdvance(text), box.width());
        EXPECT_LE(metrics.boundingRect(text).width(), box.width());
        texts->setTextUtf8(row, utf8);
        pacer.flushPendingPaints();
        for (const qreal ratio : {1.0, 2.0}) {
            QImage image(box.size() * ratio, QImage::Format_RGB32);
            image.setDevicePixelRatio(ratio);
            texts->render(&image, QPoint(), QRegion(box));
            int left = image.width();
            int right = -1;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    if (image.pixel(x, y) != background) {
                        left = std::min(left, x);
                        right = std::max(right, x);
                    }
                }
            }
            ASSERT_GE(right, left) << "no text drawn at " << ratio << "x";
            EXPECT_GT(left, 0) << "cut at the left at " << ratio << "x";
            EXPECT_LT(right, image.width() - 1) << "cut at the right at " << ratio << "x";
        }
    }
}

} // namespace
} // namespace rowtests
