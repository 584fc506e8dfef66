#include "Unit1.h"

#include "BarHeight.h"
#include "Icons.h"
#include "Unit2.h"
#include "application.h"
#include "exceptions.h"
#include "messagedlg.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <iterator>

TForm1 *Form1 = nullptr;
plat::TextSurface *TickerDC = nullptr;
std::int32_t TickerX = 0;
std::uint8_t CurrentLanguage = 1;

const char *const AboutText = "Morvane Ostrel News Ticker 0.9\r\n"
                              "\r\n"
                              "E-mail: morvane.ostrel@example.org\r\n"
                              "MSN: morvane.ostrel@example.com\r\n"
                              "ICQ: 123456789";

namespace {

// The form's stored description: which handler each event calls.
constexpr plat::EventBinding Form1Events[] = {
    {"Form1", "OnCreate", "FormCreate"},
    {"Form1", "OnShow", "FormShow"},
    {"Form1", "OnClose", "FormClose"},
    {"Timer1", "OnTimer", "Timer1Timer"},
    {"xxx1", "OnClick", "btnRefreshClick"},
    {"italiano1", "OnClick", "italiano1Click"},
    {"english1", "OnClick", "english1Click"},
    {"option1", "OnClick", "option1Click"},
    {"about1", "OnClick", "about1Click"},
    {"Exit1", "OnClick", "Exit1Click"},
    {"xxx1", "OnDrawItem", "xxx1DrawItem"},
    {"configure2", "OnDrawItem", "configure2DrawItem"},
    {"fonts1", "OnDrawItem", "fonts1DrawItem"},
    {"configure1", "OnDrawItem", "configure1DrawItem"},
    {"italiano1", "OnDrawItem", "italiano1DrawItem"},
    {"english1", "OnDrawItem", "english1DrawItem"},
    {"option1", "OnDrawItem", "option1DrawItem"},
    {"about1", "OnDrawItem", "about1DrawItem"},
    {"Exit1", "OnDrawItem", "Exit1DrawItem"},
    {"Exit1", "OnMeasureItem", "Exit1MeasureItem"},
};

// The installed data folder, where the install puts the language files:
// started from a terminal, the working directory is wherever the user was.
QString installedDataFolder()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/')
                           + QString::fromUtf8(TIVRA_DATA_FROM_PROGRAM_DIR));
}

// By bare name from the working directory, as the files have always been
// found; a file that is not there is read from the installed data folder.
// Found in neither, the failure names the bare file.
void LoadCaptionList()
{
    const QString name = LanguageFileName(CurrentLanguage);
    plat::StringList &captions = Form1->ListBox1->Items;
    const QString installed = QDir(installedDataFolder()).filePath(name);
    if (QFileInfo::exists(name) || !QFileInfo::exists(installed)) {
        captions.LoadFromFile(name);
        return;
    }
    try {
        captions.LoadFromFile(installed);
    } catch (const plat::EFOpenError &) {
        throw plat::EFOpenError(name);
    }
}

// The configuration window's texts follow the language too.
void NameConfigurationControls()
{
    if (Form2)
        Form2->NameControls(CurrentLanguage);
}

} // namespace

QString LanguageFileName(std::uint8_t language)
{
    return QStringLiteral("Language%1.dat").arg(language);
}

TForm1::TForm1(QWidget *parent) : plat::TForm(parent)
{
    setObjectName(QStringLiteral("Form1"));
    SetAlign(plat::alBottom);
    SetBorderStyle(plat::bsNone);
    SetFormStyle(plat::fsStayOnTop);
    SetCaption(QStringLiteral("Tivra News"));
    // Design bounds only: docking replaces them.
    setGeometry(190, 502, 584, BarHeight);
    SetClientHeight(BarHeight);
    createComponents();
    BindEvents(Form1Events);
}

void TForm1::createComponents()
{
    Bevel1 = named(new plat::TBevel(this), "Bevel1"); // covers the whole client area
    Bevel1->SetStyle(plat::TBevel::bsRaised);
    ListBox1 = named(new plat::TListBox(this), "ListBox1");
    News = named(new plat::TListBox(this), "News");
    createMenu();
    SetPopupMenu(PopupMenu1);
    Timer1 = named(new plat::TTimer(this), "Timer1");
    Timer1->SetInterval(10);
    ImageList1 = named(new plat::TImageList(this), "ImageList1"); // 16 x 16
    for (int index = 0; index < MenuIconCount; ++index)
        ImageList1->Add(MenuIcon(index));
    PopupMenu1->SetImages(ImageList1);
    describeMenu();
    m_newsReader = new plat::AccessibleLine(this, [this] { return NewsLine(); });
}

QString TForm1::NewsLine() const
{
    // The ticker's own conversion of the 8-bit line.
    return News->Items.Count() > 0 ? QString::fromLocal8Bit(News->Items[0]) : QString();
}

void TForm1::AnnounceNews()
{
    const QString line = NewsLine();
    if (!line.isEmpty() && line != m_newsReader->Notice())
        m_newsReader->Announce(line);
}

void TForm1::FormCreate(QObject *)
{
    TickerDC = GetDC();
    TickerDC->SetBkMode(plat::TextSurface::TRANSPARENT);
    TickerX = plat::TScreen::Width();
    LoadCaptionList();
}

void TForm1::FormShow(QObject *)
{
    plat::Application->HideTaskbarEntry();
}

void TForm1::FormClose(QObject *, plat::TCloseAction &)
{
    ReleaseDC(TickerDC);
}

void TForm1::Exit1Click(QObject *)
{
    Form1->Close();
}

void TForm1::option1Click(QObject *)
{
    Form2->Show();
}

void TForm1::about1Click(QObject *)
{
    plat::MessageDlg(QString::fromLatin1(AboutText), plat::mtInformation, 0);
}

void TForm1::italiano1Click(QObject *)
{
    CurrentLanguage = 1;
    NameConfigurationControls();
    LoadCaptionList();
}

void TForm1::english1Click(QObject *)
{
    CurrentLanguage = 2;
    NameConfigurationControls();
    LoadCaptionList();
}

// Draws at the current position, then works out the next one. With an 85-byte line on a 1920-pixel
// screen, the draw at -850 ends the pass: 850 - 850 is 0, TickerX becomes 1920, and the decrement
// puts the next draw at 1919.
void TForm1::Timer1Timer(QObject *)
{
    // Text is drawn with a transparent background, so the previous tick's line must be repainted
    // away first or the glyphs would pile up.
    Form1->Refresh();
    // An empty news list draws nothing.
    const QByteArray line = News->Items.Count() > 0 ? News->Items[0] : QByteArray();
    TickerDC->TextOut(TickerX, 1, line);
    // The line is taken to be 10 pixels per byte wide. Testing for "at or
    // past the end" rather than "exactly at the end" keeps a line that was
    // replaced by a shorter one mid-pass from never coming back.
    if (10 * qint64(line.size()) + TickerX <= 0)
        TickerX = plat::TScreen::Width();
    --TickerX;
}
