#include "Unit2.h"

#include "Unit1.h"
#include "application.h"
#include "downloadlimits.h"

#include <QKeyEvent>

TForm2 *Form2 = nullptr;

const char *const DefaultFeedAddress = "http://feeds.bbci.co.uk/news/rss.xml";

TForm2::TForm2(QWidget *parent) : plat::TForm(parent)
{
    setObjectName(QStringLiteral("Form2"));
    SetCaption(QStringLiteral("Form2"));
    // 544 x 375 outside, with the usual frame and title bar.
    move(192, 107);
    resize(528, 336);

    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(120, 32, 281, 21);
    Edit1->setText(QString::fromLatin1(DefaultFeedAddress));
    // Longer than the download takes, so that a huge paste is refused as too
    // long rather than cut to Qt's default of 32767 characters and fetched.
    Edit1->setMaxLength(int(plat::MaxAddressBytes) + 1);
    setFocusProxy(Edit1);
    NameControls(CurrentLanguage);
}

void TForm2::NameControls(std::uint8_t language)
{
    Edit1->setAccessibleName(language == 2 ? QStringLiteral("Feed address") : QStringLiteral("Indirizzo del feed"));
}

void TForm2::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        plat::Application->Guard([this] { Close(); });
        return;
    }
    plat::TForm::keyPressEvent(event);
}
