#include "messagedlg.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

TEST(AboutBox, InformationBoxWithOneOkButtonThatCopiesItsText)
{
    plat::MessageBox box(QStringLiteral("First line\r\n\r\nE-mail: a@example.org"), plat::mtInformation);
    EXPECT_EQ(box.windowTitle(), QStringLiteral("Information"));
    EXPECT_EQ(box.icon(), QMessageBox::Information);
    ASSERT_EQ(box.buttons().size(), 1);
    EXPECT_EQ(box.defaultButton(), box.button(QMessageBox::Ok));
    EXPECT_EQ(box.escapeButton(), box.button(QMessageBox::Ok));
    EXPECT_EQ(box.text(), QStringLiteral("First line\n\nE-mail: a@example.org"));

    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    QCoreApplication::sendEvent(&box, &copy);
    const QString copied = QApplication::clipboard()->text();
    EXPECT_TRUE(copied.contains(QStringLiteral("Information")));
    EXPECT_TRUE(copied.contains(QStringLiteral("E-mail: a@example.org")));
    EXPECT_TRUE(copied.contains(QStringLiteral("OK")));
}

TEST(AboutBox, EnterAndEscapeCloseIt)
{
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        SCOPED_TRACE(key);
        plat::MessageBox box(QStringLiteral("about"), plat::mtInformation);
        QTimer::singleShot(0, &box, [&box, key] {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QCoreApplication::sendEvent(box.focusWidget() ? box.focusWidget() : &box, &press);
        });
        QTimer::singleShot(2000, &box, [&box] { box.done(-1); }); // the key did not close it
        EXPECT_NE(box.exec(), -1);
    }
}

// A box's first showing looks its icons up in the icon theme, which takes
// longer than a tick of the bar's timer: a timer already due runs before the
// box is built, not after it has opened.
TEST(MessageDlg, TimerDueBeforeTheBoxRunsFirst)
{
    bool boxWasUp = true;
    QTimer::singleShot(0, qApp, [&] { boxWasUp = QApplication::activeModalWidget() != nullptr; });
    QTimer::singleShot(50, qApp, [] {
        if (QWidget *box = QApplication::activeModalWidget())
            box->close();
    });
    plat::MessageDlg(QStringLiteral("about"), plat::mtInformation);
    EXPECT_FALSE(boxWasUp);
}
