/*
 * Checks how exceptions become error boxes: their wording, their title and the moment they appear.
 * Two tests feed tables of input to static functions of TApplication. The others throw, through
 * Guard or out of a widget's event handler, and collect in a list what the error box hook
 * receives. That hook sits on the shared plat::Application and refers to a local list, so it is
 * replaced by an empty one before the list goes away.
 */
#include "application.h"
#include "exceptions.h"

#include <QMenu>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

using plat::TApplication;

// In this table a full stop is added exactly where the last character's code is above that of the
// full stop itself. So "?" and "/" gain one, while ")", "!", a comma, a hyphen, a space and a line
// break do not. Empty text stays empty.
TEST(ErrorBox, FullStopFollowsTheLastCharacterRule)
{
    const struct
    {
        QString message;
        QString shown;
    } cases[] = {
        {"Cannot open file Language1.dat", "Cannot open file Language1.dat."},
        {"List index out of bounds (8)", "List index out of bounds (8)"},
        {"Unable to connect to the Internet, make sure you are connected!",
         "Unable to connect to the Internet, make sure you are connected!"},
        {"Can't locate the *headlines* file?!", "Can't locate the *headlines* file?!"},
        {"ends with a question?", "ends with a question?."},
        {"ends with a slash/", "ends with a slash/."},
        {"ends with a colon:", "ends with a colon:."},
        {"ends with a bracket]", "ends with a bracket]."},
        {"ends with a digit 7", "ends with a digit 7."},
        {QString::fromUtf8("ends in \u00e8"), QString::fromUtf8("ends in \u00e8.")},
        {"already.", "already."},
        {"trailing space ", "trailing space "},
        {"comma,", "comma,"},
        {"hyphen-", "hyphen-"},
        {"line break\n", "line break\n"},
        {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        EXPECT_EQ(TApplication::ErrorBoxText(c.message), c.shown);
    }
}

// The title is the file name up to its first dot, with the first character kept and the rest in
// lower case: "MyTicker.Bar.exe" gives "Myticker". Dots in directory names do not count, as
// "/a.b/Ticker" shows.
TEST(ErrorBox, TitleComesFromTheExecutableName)
{
    const struct
    {
        const char *path;
        const char *title;
    } cases[] = {
        {"/usr/bin/tivranews", "tivranews"},
        {"C:/Programs/MyTicker.Bar.exe", "Myticker"},
        {"/opt/NEWS", "News"},
        {"./x.y.z", "x"},
        {"/a.b/Ticker", "Ticker"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(TApplication::TitleFromExecutable(QString::fromLatin1(c.path)), QString::fromLatin1(c.title));
    }
}

TEST(ErrorBox, HandlerExceptionsAreShownOnceAndAbortIsSilent)
{
    QStringList shown;
    plat::Application->SetErrorBoxHook([&](const QString &title, const QString &text) {
        EXPECT_EQ(title, plat::Application->Title());
        shown << text;
    });
    plat::Application->Guard([] { throw plat::EFOpenError(QStringLiteral("Language2.dat")); });
    plat::Application->Guard([] { throw plat::EAbort(); });
    plat::Application->Guard([] { throw std::runtime_error("plain failure"); });
    bool after = false;
    // Guard must still run its function normally after earlier failures.
    plat::Application->Guard([&] { after = true; });
    plat::Application->SetErrorBoxHook({});

    // Three throws give two boxes, as EAbort shows none; an exception from the standard library
    // gets its full stop too.
    EXPECT_EQ(shown, (QStringList{"Cannot open file Language2.dat.", "plain failure."}));
    EXPECT_TRUE(after);
}

TEST(ErrorBox, ExceptionFromAnEventHandlerIsCaughtCentrally)
{
    class Throwing : public QWidget
    {
    protected:
        bool event(QEvent *e) override
        {
            // Only the event sent below throws; others take the normal route.
            if (e->type() == QEvent::User)
                throw plat::Exception(QStringLiteral("from an event"));
            return QWidget::event(e);
        }
    } widget;
    QStringList shown;
    plat::Application->SetErrorBoxHook([&](const QString &, const QString &text) { shown << text; });
    QEvent event(QEvent::User);
    // sendEvent delivers synchronously, so the text is in the list when it returns.
    QCoreApplication::sendEvent(&widget, &event);
    plat::Application->SetErrorBoxHook({});
    EXPECT_EQ(shown, QStringList{"from an event."});
}

// A box over an open menu closed the menu in the user's hand (a refresh that
// failed while the menu was open).
TEST(ErrorBox, WaitsForAnOpenMenuToClose)
{
    QStringList shown;
    plat::Application->SetErrorBoxHook([&](const QString &, const QString &text) { shown << text; });
    QMenu menu;
    menu.addAction(QStringLiteral("item"));
    menu.popup(QPoint(10, 10));
    // The menu must really be the active popup before the failures, or nothing would hold the box
    // back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() == &menu; }));
    plat::Application->Guard([] { throw plat::Exception(QStringLiteral("Download failed")); });
    // The same failure twice while the menu is open must end in one box, which the last check
    // confirms.
    plat::Application->Guard([] { throw plat::Exception(QStringLiteral("Download failed")); });
    // Gives a box that did not wait its chance to appear, so that the next check can notice it.
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown.isEmpty());
    EXPECT_TRUE(menu.isVisible());

    menu.close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty(); }));
    plat::Application->SetErrorBoxHook({});
    EXPECT_EQ(shown, QStringList{"Download failed."});
}
