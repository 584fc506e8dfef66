#include "BarHeight.h"
#include "barfixture.h"

#include <QAction>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

using StartUp = BarFixture;
using LanguageCommands = BarFixture;

TEST_F(StartUp, LoadsTheItalianCaptionsAndWaitsWithTheTimerOff)
{
    installLanguageFiles();
    createForms();

    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(CurrentLanguage, 1);
    // Fatal on a wrong count, since the next line indexes into the list.
    ASSERT_EQ(Form1->ListBox1->Items.Count(), 9);
    EXPECT_EQ(Form1->ListBox1->Items[0], QByteArray("Aggiorna"));
    EXPECT_EQ(Form1->News->Items.Count(), 0);
    EXPECT_FALSE(Form1->Timer1->Enabled());
    EXPECT_EQ(Form1->Timer1->interval(), 10);
    EXPECT_EQ(TickerX, plat::TScreen::Width());
    EXPECT_FALSE(Form2->isVisible());
    EXPECT_EQ(Form2->Edit1->text(), QString::fromLatin1(DefaultFeedAddress));
}

TEST_F(StartUp, MissingCaptionFileIsReportedBeforeTheBarShowsThenTheBarDocks)
{
    createForms();
    EXPECT_EQ(errors, QStringList{"Cannot open file Language1.dat."});
    EXPECT_EQ(barVisibleAtError, QList<bool>{false});
    // The steps before the load have taken effect.
    ASSERT_NE(TickerDC, nullptr);
    EXPECT_EQ(TickerX, plat::TScreen::Width());
    EXPECT_EQ(Form1->ListBox1->Items.Count(), 0);

    Form1->Show();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(Form1->isVisible());
    EXPECT_EQ(Form1->geometry(), QRect(area.left(), area.bottom() + 1 - BarHeight, area.width(), BarHeight));
}

TEST_F(StartUp, ConfigureShowsOneWindowThatKeepsItsText)
{
    installLanguageFiles();
    createForms();
    Form1->option1->trigger();
    Form2->Edit1->setText(QStringLiteral("http://127.0.0.1:1/feed.xml"));
    Form2->Close(); // the title bar's close button only hides it
    EXPECT_FALSE(Form2->isVisible());
    QCoreApplication::processEvents();
    // internalWinId() only reads the handle; winId() would create a window and defeat the check.
    EXPECT_EQ(Form2->internalWinId(), 0u); // released while hidden, made anew on showing
    Form1->option1->trigger();
    // Triggered again while the window is already open, which must not produce a second one.
    Form1->option1->trigger();
    EXPECT_TRUE(Form2->isVisible());
    EXPECT_EQ(Form2->Edit1->text(), QStringLiteral("http://127.0.0.1:1/feed.xml"));
    // topLevelWidgets() lists hidden widgets too, so a leftover hidden copy would be counted.
    int windows = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        windows += w->objectName() == QLatin1String("Form2");
    EXPECT_EQ(windows, 1);
}

TEST_F(LanguageCommands, SwitchSetsTheLanguageThenReloads)
{
    installLanguageFiles();
    createForms();
    Form1->english1->trigger();
    EXPECT_EQ(CurrentLanguage, 2);
    EXPECT_EQ(Form1->ListBox1->Items[8], QByteArray("English"));

    // Choosing the current language again picks up edits to its file.
    writeFile("Language2.dat", "R\nO\nA\nE\nF\nL\nC\nI\nEdited\n");
    Form1->english1->trigger();
    EXPECT_EQ(Form1->ListBox1->Items[8], QByteArray("Edited"));
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(LanguageCommands, MissingFileMovesTheMarkButKeepsTheTexts)
{
    // Only the start-up language exists, so creation succeeds and the switch is the first load to
    // fail.
    installLanguageFiles({"Language1.dat"});
    createForms();
    Form1->english1->trigger();
    EXPECT_EQ(errors, QStringList{"Cannot open file Language2.dat."});
    EXPECT_EQ(CurrentLanguage, 2);
    EXPECT_EQ(Form1->ListBox1->Items[0], QByteArray("Aggiorna"));

    Form1->italiano1->trigger();
    EXPECT_EQ(CurrentLanguage, 1);
    // Errors accumulate, so a size still at 1 shows that going back loaded without a new one.
    EXPECT_EQ(errors.size(), 1);
}

TEST_F(LanguageCommands, ShippedFilesHoldNineCaptionsEach)
{
    installLanguageFiles();
    createForms();
    for (std::uint8_t language : {1, 2}) {
        // Streamed as std::uint8_t, the number would print as a character.
        SCOPED_TRACE(int(language));
        plat::StringList list;
        list.LoadFromFile(LanguageFileName(language));
        EXPECT_EQ(list.Count(), 9);
        for (int i = 0; i < list.Count(); ++i)
            EXPECT_FALSE(list[i].trimmed().isEmpty());
    }
}

TEST_F(StartUp, KeyboardOpensTheMenuAtTheBarsTopLeft)
{
    installLanguageFiles();
    createForms();
    Form1->Show();
    QMenu *menu = Form1->PopupMenu();
    ASSERT_NE(menu, nullptr);
    const struct
    {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } keys[] = {{Qt::Key_Menu, Qt::NoModifier}, {Qt::Key_F10, Qt::ShiftModifier}};
    Form1->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form1));
    for (const auto &k : keys) {
        SCOPED_TRACE(k.key);
        QTest::keyClick(Form1->windowHandle(), k.key, k.modifiers);
        ASSERT_TRUE(menu->isVisible());
        // The keyboard starts on the first item.
        EXPECT_EQ(menu->activeAction(), Form1->xxx1);
        // At the bar's left end; Qt keeps it on the screen, so at the bottom
        // of the screen it opens upwards.
        EXPECT_NEAR(menu->geometry().left(), Form1->geometry().left(), 4);
        EXPECT_LT(menu->geometry().top(), Form1->geometry().top());
        menu->close();
    }
}
