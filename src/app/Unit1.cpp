#include "Unit1.h"

#include "Unit2.h"
#include "application.h"
#include "messagedlg.h"

#include <QAction>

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
    {"italiano1", "OnClick", "italiano1Click"},
    {"english1", "OnClick", "english1Click"},
    {"option1", "OnClick", "option1Click"},
    {"about1", "OnClick", "about1Click"},
    {"Exit1", "OnClick", "Exit1Click"},
};

// Caption-list index of each menu item's text.
struct CaptionIndex
{
    QAction *TForm1::*item;
    int index;
};

constexpr CaptionIndex CaptionIndexes[] = {
    {&TForm1::xxx1, 0},       {&TForm1::configure2, 1}, {&TForm1::about1, 2},
    {&TForm1::Exit1, 3},      {&TForm1::fonts1, 4},     {&TForm1::configure1, 5},
    {&TForm1::option1, 6},    {&TForm1::italiano1, 7},  {&TForm1::english1, 8},
};

template<class T>
T *named(T *object, const char *name)
{
    object->setObjectName(QLatin1String(name));
    return object;
}

void LoadCaptionList()
{
    Form1->ListBox1->Items.LoadFromFile(LanguageFileName(CurrentLanguage));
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
    setGeometry(190, 502, 584, 19);
    SetClientHeight(19);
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
}

void TForm1::createMenu()
{
    PopupMenu1 = named(new QMenu(this), "PopupMenu1");
    auto item = [](QMenu *menu, const char *name, const char *caption) {
        return named(menu->addAction(QLatin1String(caption)), name);
    };
    auto separator = [](QMenu *menu, const char *name) { return named(menu->addSeparator(), name); };
    auto submenu = [this](QMenu *menu, const char *name, const char *caption) {
        QMenu *sub = new QMenu(QLatin1String(caption), this);
        QAction *action = named(menu->addMenu(sub), name);
        return std::pair{action, sub};
    };

    xxx1 = item(PopupMenu1, "xxx1", "refresh");
    N2 = separator(PopupMenu1, "N2");
    auto [options, optionsMenu] = submenu(PopupMenu1, "configure2", "option");
    configure2 = options;
    fonts1 = item(optionsMenu, "fonts1", "fonts");
    auto [language, languageMenu] = submenu(optionsMenu, "configure1", "language");
    configure1 = language;
    italiano1 = item(languageMenu, "italiano1", "italiano");
    english1 = item(languageMenu, "english1", "english");
    N4 = separator(optionsMenu, "N4");
    option1 = item(optionsMenu, "option1", "configure");
    about1 = item(PopupMenu1, "about1", "about");
    N1 = separator(PopupMenu1, "N1");
    Exit1 = item(PopupMenu1, "Exit1", "exit");

    for (QAction *languageItem : {italiano1, english1})
        languageItem->setCheckable(true);
    for (QMenu *menu : {PopupMenu1, optionsMenu, languageMenu})
        connect(menu, &QMenu::aboutToShow, this, &TForm1::showCaptionTexts);
}

// The menu shows the caption list of the current language, read afresh at
// each opening, and marks the current language.
void TForm1::showCaptionTexts()
{
    for (const CaptionIndex &caption : CaptionIndexes) {
        QAction *action = this->*caption.item;
        const bool present = caption.index < ListBox1->Items.Count();
        action->setText(present ? QString::fromLocal8Bit(ListBox1->Items[caption.index]) : QString());
    }
    italiano1->setChecked(CurrentLanguage == 1);
    english1->setChecked(CurrentLanguage == 2);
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
    LoadCaptionList();
}

void TForm1::english1Click(QObject *)
{
    CurrentLanguage = 2;
    LoadCaptionList();
}

void TForm1::Timer1Timer(QObject *)
{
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
