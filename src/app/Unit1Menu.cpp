#include "Unit1.h"

#include <QAction>

// The bar's popup menu: its items, and how each of them looks.

namespace {

// The rows of the caption list (line n + 1 of a language file is row n):
// the menu tree level by level, each item in menu order, separators left out.
enum CaptionRow {
    RefreshCaption,   // xxx1
    OptionsCaption,   // configure2
    AboutCaption,     // about1
    ExitCaption,      // Exit1
    FontsCaption,     // fonts1
    LanguageCaption,  // configure1
    ConfigureCaption, // option1
    ItalianCaption,   // italiano1
    EnglishCaption,   // english1
};

// One row of the menu's layout. Positions are pixels from the popup's left
// edge, whatever the item rectangle's Left.
struct ItemLook
{
    bool besideBanner; // top-level items leave the banner strip alone
    int icon;          // index into ImageList1
    int iconX;
    CaptionRow caption;
    int textX;
};

constexpr ItemLook xxx1Look{true, 0, 24, RefreshCaption, 45};
constexpr ItemLook configure2Look{true, 2, 24, OptionsCaption, 45};
constexpr ItemLook about1Look{true, 8, 24, AboutCaption, 45};
constexpr ItemLook Exit1Look{true, 1, 24, ExitCaption, 45};
constexpr ItemLook fonts1Look{false, 9, 4, FontsCaption, 25};
constexpr ItemLook configure1Look{false, 4, 4, LanguageCaption, 25};
constexpr ItemLook option1Look{false, 3, 4, ConfigureCaption, 25};
constexpr ItemLook italiano1Look{false, 5, 4, ItalianCaption, 25};
constexpr ItemLook english1Look{false, 6, 4, EnglishCaption, 25};

constexpr int BannerWidth = 20;
constexpr int BannerHeight = 150; // taller than the popup, which cuts it off
constexpr char BannerText[] = "Tivra's News";
constexpr int Exit1Width = 140;
constexpr int BannerTopSpare = 3; // clear rows between the banner text and the popup's top

// Fill, language box when marked, icon, then the text of the current
// language. A caption list without the item's row throws before the text
// is drawn, leaving the rest of the item painted.
void DrawItem(plat::TCanvas *canvas, plat::TRect rect, const ItemLook &look, bool marked = false)
{
    plat::TRect fill = rect;
    if (look.besideBanner)
        fill.Left = BannerWidth;
    canvas->FillRect(fill);
    if (marked) {
        canvas->Rectangle(rect.Left + 2, rect.Top + 1, rect.Left + 22, rect.Bottom - 1);
        canvas->Font.SetStyle(plat::fsBold);
    }
    // Two rows below the top; in a row grown taller for a large font, as
    // much lower as keeps it level with the text, which is centred.
    const int grown = rect.Height() - (Form1->ImageList1->Height() + 3);
    Form1->ImageList1->Draw(canvas, look.iconX, rect.Top + 2 + qMax(0, grown / 2), look.icon, true);
    DrawItemText(look.textX, canvas, fill, Form1->ListBox1->Items[look.caption]);
}

// How far the item's drawing reaches: its text at its place, in the font
// DrawItem draws it in.
QSize ItemContent(plat::TCanvas *canvas, const ItemLook &look, bool marked)
{
    if (marked)
        canvas->Font.SetStyle(plat::fsBold);
    const QByteArray &text = Form1->ListBox1->Items[look.caption];
    return QSize(look.textX + canvas->TextSpan(text), canvas->TextHeight(text));
}

// The banner's face is made for the strip; a stand-in for it may run longer
// than the strip is tall and be cut off at the popup's top. A stand-in is
// made smaller, a pixel at a time, until the whole text fits in room.
void FitBannerText(plat::TCanvas *canvas, int room)
{
    if (canvas->Font.HasOwnFace())
        return;
    while (canvas->Font.Height() < -1 && canvas->TextSpan(BannerText) > room)
        canvas->Font.SetHeight(canvas->Font.Height() + 1);
}

} // namespace

void DrawItemText(int X, plat::TCanvas *Canvas, plat::TRect Rect, const QByteArray &Text)
{
    Rect.Left = X;
    Canvas->DrawText(Text, Rect,
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip | Qt::TextShowMnemonic);
}

void DrawMenuBanner(plat::TCanvas *Canvas)
{
    Canvas->Brush.Color = plat::clGray;
    // Down the whole popup, however tall its items have grown.
    Canvas->FillRect(plat::TRect(0, 0, BannerWidth, qMax(BannerHeight, Form1->PopupMenu1->height())));
    Canvas->Font.SetName(QStringLiteral("Tahoma"));
    Canvas->Font.SetStyle(Canvas->Font.Style() | plat::fsBold);
    Canvas->Font.SetColor(plat::clWhite);
    // Two pixels taller than the item texts, reading from bottom to top.
    plat::TFont upward = Canvas->Font;
    upward.SetEscapement(900);
    upward.SetHeight(Canvas->Font.Height() - 2);
    Canvas->Font = upward;
    // The text's start (the top-left corner of its cell before turning)
    // moves down with every top-level item.
    const int start = 14 * int(Form1->PopupMenu1->actions().size());
    FitBannerText(Canvas, start - BannerTopSpare);
    Canvas->TextOut(2, start, BannerText);
}

void TForm1::xxx1DrawItem(QObject *, plat::TCanvas *ACanvas, plat::TRect ARect, bool)
{
    DrawItem(ACanvas, ARect, xxx1Look);
}

void TForm1::configure2DrawItem(QObject *, plat::TCanvas *ACanvas, plat::TRect ARect, bool)
{
    DrawItem(ACanvas, ARect, configure2Look);
}

void TForm1::about1DrawItem(QObject *, plat::TCanvas *ACanvas, plat::TRect ARect, bool)
{
    DrawItem(ACanvas, ARect, about1Look);
}

// The banner comes even when the exit text is missing, so a short language
// file costs the menu its texts and nothing else.
void TForm1::Exit1DrawItem(QObject *, plat::TCanvas *ACanvas, plat::TRect ARect, bool)
{
    try {
        DrawItem(ACanvas, ARect, Exit1Look);
    } catch (...) {
        DrawMenuBanner(ACanvas);
        throw;
    }
    DrawMenuBanner(ACanvas);
}

void TForm1::fonts1DrawItem(QObject *, plat::TCanvas *ACanvas, plat::TRect ARect, bool)
{
    DrawItem(ACanvas, ARect, fonts1Look);
}

void TForm1::configure1DrawItem(QObject *, plat::TCanvas *ACanvas, plat::TRect ARect, bool)
{
    DrawItem(ACanvas, ARect, configure1Look);
}

void TForm1::option1DrawItem(QObject *, plat::TCanvas *ACanvas, plat::TRect ARect, bool)
{
    DrawItem(ACanvas, ARect, option1Look);
}

void TForm1::italiano1DrawItem(QObject *, plat::TCanvas *ACanvas, plat::TRect ARect, bool)
{
    DrawItem(ACanvas, ARect, italiano1Look, CurrentLanguage == 1);
}

void TForm1::english1DrawItem(QObject *, plat::TCanvas *ACanvas, plat::TRect ARect, bool)
{
    DrawItem(ACanvas, ARect, english1Look, CurrentLanguage == 2);
}

// A screen reader reads each item by the text drawn on it, in the current
// language, and the language items as checked or not. The menu sizes each
// item for that text too, where its stored size would cut it (a large font).
void TForm1::describeMenu()
{
    const struct
    {
        QAction *item;
        const ItemLook &look;
        int language; // of a language item
    } rows[] = {
        {xxx1, xxx1Look, 0},           {configure2, configure2Look, 0}, {about1, about1Look, 0},
        {Exit1, Exit1Look, 0},         {fonts1, fonts1Look, 0},         {configure1, configure1Look, 0},
        {option1, option1Look, 0},     {italiano1, italiano1Look, 1},   {english1, english1Look, 2},
    };
    for (const auto &row : rows) {
        const CaptionRow caption = row.look.caption;
        const int language = row.language;
        plat::OwnerDrawnMenu::SetOnDescribeItem(row.item, [this, caption, language](QAction *) {
            const QString text = QString::fromLocal8Bit(ListBox1->Items[caption]);
            return plat::OwnerDrawnMenu::ItemDescription{text, language != 0, language == CurrentLanguage};
        });
        const ItemLook *look = &row.look;
        plat::OwnerDrawnMenu::SetOnContentSize(row.item, [look, language](QAction *, plat::TCanvas *canvas) {
            return ItemContent(canvas, *look, language != 0 && language == CurrentLanguage);
        });
    }
}

// The exit item's width is the top-level popup's least width.
void TForm1::Exit1MeasureItem(QObject *, plat::TCanvas *, int &Width, int &)
{
    Width = Exit1Width;
}

void TForm1::createMenu()
{
    PopupMenu1 = named(new plat::OwnerDrawnMenu(this), "PopupMenu1");
    auto item = [](QMenu *menu, const char *name, const char *caption) {
        return named(menu->addAction(QLatin1String(caption)), name);
    };
    auto separator = [](QMenu *menu, const char *name) { return named(menu->addSeparator(), name); };
    auto submenu = [this](QMenu *menu, const char *name, const char *caption) {
        auto *sub = new plat::OwnerDrawnMenu(QLatin1String(caption), this);
        QAction *action = named(menu->addMenu(sub), name);
        return std::pair{action, sub};
    };

    // The captions only size the items; what shows comes from the caption list.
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
}
