#pragma once

#include "accessibleline.h"
#include "canvas.h"
#include "components.h"
#include "downloadlimits.h"
#include "urldownload.h"
#include "form.h"
#include "imagelist.h"
#include "ownerdrawnmenu.h"
#include "textsurface.h"
#include "Unit1Walk.h"

#include <QByteArray>
#include <QMenu>

#include <cstdint>
#include <memory>

class QAction;

// The bar: a thin, borderless, always-on-top strip docked to the bottom of
// the primary screen's work area, scrolling one line of news.
class TForm1 : public plat::TForm
{
    Q_OBJECT

public:
    explicit TForm1(QWidget *parent = nullptr);

    // Components, in creation order; all are children of the form.
    plat::TBevel *Bevel1 = nullptr;
    plat::TListBox *ListBox1 = nullptr; // the menu captions of the current language
    plat::TListBox *News = nullptr;     // the news lines; entry 0 scrolls
    plat::OwnerDrawnMenu *PopupMenu1 = nullptr;
    plat::TTimer *Timer1 = nullptr;
    plat::TImageList *ImageList1 = nullptr; // the menu icons

    // Items of PopupMenu1.
    QAction *xxx1 = nullptr;
    QAction *N2 = nullptr;
    QAction *configure2 = nullptr;
    QAction *fonts1 = nullptr;
    QAction *configure1 = nullptr;
    QAction *italiano1 = nullptr;
    QAction *english1 = nullptr;
    QAction *N4 = nullptr;
    QAction *option1 = nullptr;
    QAction *about1 = nullptr;
    QAction *N1 = nullptr;
    QAction *Exit1 = nullptr;

    Q_INVOKABLE void FormCreate(QObject *Sender);
    Q_INVOKABLE void FormShow(QObject *Sender);
    Q_INVOKABLE void FormClose(QObject *Sender, plat::TCloseAction &Action);
    Q_INVOKABLE void Exit1Click(QObject *Sender);
    Q_INVOKABLE void option1Click(QObject *Sender);
    Q_INVOKABLE void about1Click(QObject *Sender);
    Q_INVOKABLE void italiano1Click(QObject *Sender);
    Q_INVOKABLE void english1Click(QObject *Sender);
    Q_INVOKABLE void Timer1Timer(QObject *Sender);
    Q_INVOKABLE void btnRefreshClick(QObject *Sender);

    // The menu's look: each draw handler paints its own item from its own
    // row of the layout; Selected is not read, the canvas colours carry it.
    Q_INVOKABLE void xxx1DrawItem(QObject *Sender, plat::TCanvas *ACanvas, plat::TRect ARect, bool Selected);
    Q_INVOKABLE void configure2DrawItem(QObject *Sender, plat::TCanvas *ACanvas, plat::TRect ARect, bool Selected);
    Q_INVOKABLE void fonts1DrawItem(QObject *Sender, plat::TCanvas *ACanvas, plat::TRect ARect, bool Selected);
    Q_INVOKABLE void configure1DrawItem(QObject *Sender, plat::TCanvas *ACanvas, plat::TRect ARect, bool Selected);
    Q_INVOKABLE void italiano1DrawItem(QObject *Sender, plat::TCanvas *ACanvas, plat::TRect ARect, bool Selected);
    Q_INVOKABLE void english1DrawItem(QObject *Sender, plat::TCanvas *ACanvas, plat::TRect ARect, bool Selected);
    Q_INVOKABLE void option1DrawItem(QObject *Sender, plat::TCanvas *ACanvas, plat::TRect ARect, bool Selected);
    Q_INVOKABLE void about1DrawItem(QObject *Sender, plat::TCanvas *ACanvas, plat::TRect ARect, bool Selected);
    Q_INVOKABLE void Exit1DrawItem(QObject *Sender, plat::TCanvas *ACanvas, plat::TRect ARect, bool Selected);
    Q_INVOKABLE void Exit1MeasureItem(QObject *Sender, plat::TCanvas *ACanvas, int &Width, int &Height);

    // Entry 0 of the news list as the ticker draws it; empty without news.
    QString NewsLine() const;
    // Tells a screen reader of the news line once, when a refresh has ended
    // with a line that it has not told yet.
    void AnnounceNews();

private:
    void createComponents();
    void createMenu();
    void describeMenu();

    // What assistive technology reads of the bar: the news line.
    plat::AccessibleLine *m_newsReader = nullptr;
};

extern TForm1 *Form1;

// The ticker's drawing surface on the bar, held from FormCreate to FormClose.
extern plat::TextSurface *TickerDC;
// Where the next tick draws the left end of the line, in client pixels.
extern std::int32_t TickerX;
// 1 for Italian (the start value), 2 for English.
extern std::uint8_t CurrentLanguage;

// The text of the about box: five lines separated by CR LF.
extern const char *const AboutText;

// Fetches URL into the file open at FileDescriptor, a regular file that the
// caller made: true only when the whole resource arrived. Never raises and
// shows nothing; on false, *Failure (when given) says why. The calling
// thread keeps dispatching its events meanwhile; the refresh calls it on its
// worker thread.
bool DownloadFile(const QString &URL, int FileDescriptor, plat::DownloadFailure *Failure = nullptr);

// Limits of the feed download, the platform's defaults; tests shorten them.
extern plat::DownloadLimits FeedDownloadLimits;

// A refresh downloads, loads and walks the feed on a worker thread, one
// refresh at a time, and ends on the GUI thread's event loop once that is done.
bool RefreshUnderWay();
// The folder of the temporary feed files: the user's own.
QString FeedFileFolder();
// The temporary feed file of the refresh under way, made afresh for it as
// "temp.varuvoveraze.XXXXXX.xml" in FeedFileFolder(); empty when none runs.
QString FeedFilePath();

// The language file of a language, opened by bare name from the working directory.
QString LanguageFileName(std::uint8_t language);

// Draws Text in Rect with its left edge moved to X: one line, centred
// vertically, not clipped; "&" underlines the next character, "&&" shows one.
void DrawItemText(int X, plat::TCanvas *Canvas, plat::TRect Rect, const QByteArray &Text);
// The grey strip down the top-level popup's left edge, with the program's
// name reading upward.
void DrawMenuBanner(plat::TCanvas *Canvas);

// Gives a component its name in the form description.
template<class T>
T *named(T *object, const char *name)
{
    object->setObjectName(QLatin1String(name));
    return object;
}
