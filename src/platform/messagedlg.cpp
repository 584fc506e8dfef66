#include "messagedlg.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPushButton>

namespace plat {

namespace {

QString captionFor(TMsgDlgType type)
{
    switch (type) {
    case mtWarning: return QStringLiteral("Warning");
    case mtError: return QStringLiteral("Error");
    case mtInformation: return QStringLiteral("Information");
    case mtConfirmation: return QStringLiteral("Confirm");
    case mtCustom: break;
    }
    // mtCustom has no title of its own and shows the application's name.
    return QCoreApplication::applicationName();
}

QMessageBox::Icon iconFor(TMsgDlgType type)
{
    switch (type) {
    case mtWarning: return QMessageBox::Warning;
    case mtError: return QMessageBox::Critical;
    case mtInformation: return QMessageBox::Information;
    case mtConfirmation: return QMessageBox::Question;
    case mtCustom: break;
    }
    return QMessageBox::NoIcon;
}

} // namespace

MessageBox::MessageBox(const QString &text, TMsgDlgType type, QWidget *parent)
    : MessageBox(iconFor(type), captionFor(type), text, parent)
{
}

// Line ends are normalised before the base class stores the text, so ClipboardText, which reads
// text() back, yields plain newlines too.
MessageBox::MessageBox(Icon icon, const QString &title, const QString &text, QWidget *parent)
    : QMessageBox(icon, title, QString(text).replace(QLatin1String("\r\n"), QLatin1String("\n")), QMessageBox::Ok,
                  parent)
{
    setTextFormat(Qt::PlainText);
    setWindowModality(Qt::ApplicationModal);
    setDefaultButton(QMessageBox::Ok);
    setEscapeButton(QMessageBox::Ok);
}

void MessageBox::Preload()
{
    // An error box, laid out and drawn off screen: no window is made.
    MessageBox box(Critical, QStringLiteral("Preload"), QStringLiteral("Preload."));
    box.grab();
}

QString MessageBox::ClipboardText() const
{
    const QString rule = QStringLiteral("---------------------------\n");
    // The button exists because the constructor asks for Ok. Its mnemonic marker is stripped, so a
    // label of "&OK" is copied as "OK".
    return rule + windowTitle() + QLatin1Char('\n') + rule + text() + QLatin1Char('\n') + rule
        + button(QMessageBox::Ok)->text().remove(QLatin1Char('&')) + QLatin1Char('\n') + rule;
}

void MessageBox::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        QApplication::beep();
        QApplication::clipboard()->setText(ClipboardText());
        return;
    }
    QMessageBox::keyPressEvent(event);
}

int MessageDlg(const QString &text, TMsgDlgType type, int /*helpContext*/)
{
    MessageBox box(text, type);
    return box.exec();
}

} // namespace plat
