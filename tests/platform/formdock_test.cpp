/*
 * Checks how a form aligned to the bottom works with its docked bar, using a fake bar in place of
 * the desktop's own. The fixture installs a maker that hands the form a FakeDockedBar and keeps a
 * plain pointer to it. Calls from the form are recorded in the fake, while the tests move the
 * window or end the session through it. The maker has to be in place before the form is set up.
 */
#include "application.h"
#include "desktop.h"
#include "form.h"
#include "presenter.h"
#include "textsurface.h"

#include <QImage>
#include <QKeyEvent>
#include <QMenu>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A desktop of the test's own: it records what the form asks of its bar,
// and moves the window as a desk would.
class FakeDockedBar : public plat::desk::DockedBar
{
public:
    explicit FakeDockedBar(QWidget *window) : m_window(window) {}

    std::vector<std::string> calls;
    int designHeight = 0;
    QRect place{0, 781, 1280, 19};
    QMenu *poppedUp = nullptr;
    QPoint poppedAt;

    void SetDesignHeight(int designPixels) override { designHeight = designPixels; }
    QRect Geometry() const override { return place; }
    std::unique_ptr<plat::Presenter> MakePresenter(plat::Presenter::PaintFunction paint, bool) override
    {
        return plat::NewWidgetPresenter(m_window, std::move(paint));
    }
    void WindowCreated() override { calls.push_back("created"); }
    void WindowShown() override
    {
        // Showing moves the window to `place`, so a test can compare the form's geometry with it
        // right after Show().
        calls.push_back("shown");
        m_window->setGeometry(place);
    }
    void WindowHidden() override { calls.push_back("hidden"); }
    void Popup(QMenu &menu, QPoint global) override
    {
        poppedUp = &menu;
        poppedAt = global;
    }

    // The desk changed (a panel moved, the screen resized): the bar's new place.
    void MoveTo(const QRect &rect)
    {
        // Stored before the window moves, so a Geometry() call made while the resize is handled
        // already gets the new place.
        place = rect;
        m_window->setGeometry(rect);
    }
    void LoseSession() { emit SessionLost(); }

private:
    QWidget *m_window;
};

class FormDock : public testing::Test
{
protected:
    void SetUp() override
    {
        plat::desk::SetDockedBarMaker([this](QWidget *window) {
            auto bar = std::make_unique<FakeDockedBar>(window);
            // Only borrowed: ownership leaves with the returned pointer.
            dock = bar.get();
            return bar;
        });
        form = std::make_unique<plat::TForm>();
        form->SetAlign(plat::alBottom);
        form->SetClientHeight(19);
        form->SetPopupMenu(&menu);
        menu.addAction(QStringLiteral("first"));
    }
    void TearDown() override
    {
        // The form goes while the maker and `menu`, which it was given, still exist.
        form.reset();
        plat::desk::SetDockedBarMaker({});
    }

    // How many columns of the form's client area hold something darker than its face.
    int inkedColumnsFrom(int x) const
    {
        // The face colour is sampled in the top row at mid-width, so nothing dark may be drawn
        // there. The scan leaves out the top and bottom rows and counts a column once, at its
        // first pixel more than 64 grey levels darker: with a face of 200, a pixel of 135 counts
        // and 136 does not.
        const QImage shot = form->grab().toImage();
        const QRgb face = shot.pixel(shot.width() / 2, 0);
        int columns = 0;
        for (int column = x; column < shot.width(); ++column) {
            for (int y = 1; y < shot.height() - 1; ++y) {
                if (qGray(shot.pixel(column, y)) < qGray(face) - 64) {
                    ++columns;
                    break;
                }
            }
        }
        return columns;
    }

    QMenu menu;
    FakeDockedBar *dock = nullptr;
    std::unique_ptr<plat::TForm> form;
};

TEST_F(FormDock, TheBarIsToldOfTheWindowInTheOrderItLives)
{
    ASSERT_NE(dock, nullptr) << "a form aligned to the bottom has no bar";
    EXPECT_EQ(dock->designHeight, 19);
    form->Show();
    form->Close(); // not the main form: it hides
    EXPECT_EQ(dock->calls, (std::vector<std::string>{"created", "shown", "hidden"}));
}

TEST_F(FormDock, TheFormStandsWhereItsBarPutsIt)
{
    // Taken before the form is shown and moved, so the same surface has to follow the growth from
    // 1280 to 1920 columns; x = 1500 lies only in the new part.
    plat::TextSurface *surface = form->GetDC();
    form->Show();
    EXPECT_EQ(form->DockedGeometry(), dock->place);
    EXPECT_EQ(form->geometry(), dock->place);

    // A wider place: what is drawn beyond the old width shows.
    dock->MoveTo(QRect(0, 1061, 1920, 19));
    EXPECT_EQ(form->DockedGeometry(), QRect(0, 1061, 1920, 19));
    EXPECT_EQ(form->size(), QSize(1920, 19));
    surface->Hold();
    surface->TextOut(1500, 1, "WWWW");
    surface->Commit();
    EXPECT_GT(inkedColumnsFrom(1500), 0) << "a line drawn beyond the old width does not show";
    form->ReleaseDC(surface);
}

TEST_F(FormDock, MenusOpenThroughTheBar)
{
    form->Show();
    QKeyEvent menuKey(QEvent::KeyPress, Qt::Key_Menu, Qt::NoModifier);
    QCoreApplication::sendEvent(form.get(), &menuKey);
    EXPECT_EQ(dock->poppedUp, &menu);
    EXPECT_EQ(dock->poppedAt, form->mapToGlobal(QPoint(0, 0))) << "the keyboard's menu opens at the bar's left end";
    // The fake's Popup() only records and never opens the menu, so the active item must have been
    // set apart from the opening.
    EXPECT_EQ(menu.activeAction(), menu.actions().front()) << "a keyboard user starts on the first item";

    // Cleared so that the key's popup cannot satisfy the check below.
    dock->poppedUp = nullptr;
    EXPECT_EQ(form->PopupMenuOnRequest(), QString());
    EXPECT_EQ(dock->poppedUp, &menu) << "a request from outside opens the menu through the bar";
}

TEST_F(FormDock, TheSessionLostEndsTheProgram)
{
    form->Show();
    // No event loop runs before the check, so the signal must take effect during this call.
    dock->LoseSession();
    EXPECT_TRUE(plat::Application->Terminated());
}

} // namespace
