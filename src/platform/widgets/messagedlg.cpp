/*
 * Shows a message in a modal box and waits for its OK button. The dialog type chooses both icon
 * and title, and MessageDlg has the icons looked up before it builds the box and runs it. The box
 * centres itself when shown and once more at its first paint, since its frame may only be known by
 * then.
 */
#include "messagedlg.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include <optional>
#include <utility>

namespace plat {

namespace {

// A custom dialog leaves the switch and is titled with the application's name.
QString captionFor(TMsgDlgType type)
{
    switch (type) {
    case mtWarning: return QStringLiteral("Warning");
    case mtError: return QStringLiteral("Error");
    case mtInformation: return QStringLiteral("Information");
    case mtConfirmation: return QStringLiteral("Confirm");
    case mtCustom: break;
    }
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

// No value for NoIcon, so that PrepareIcons skips that lookup.
std::optional<QStyle::StandardPixmap> standardPixmapFor(QMessageBox::Icon icon)
{
    switch (icon) {
    case QMessageBox::Critical: return QStyle::SP_MessageBoxCritical;
    case QMessageBox::Warning: return QStyle::SP_MessageBoxWarning;
    case QMessageBox::Information: return QStyle::SP_MessageBoxInformation;
    case QMessageBox::Question: return QStyle::SP_MessageBoxQuestion;
    case QMessageBox::NoIcon: break;
    }
    return std::nullopt;
}

} // namespace

MessageBox::MessageBox(const QString &text, TMsgDlgType type, QWidget *parent)
    : MessageBox(iconFor(type), captionFor(type), text, parent)
{
}

MessageBox::MessageBox(Icon icon, const QString &title, const QString &text, QWidget *parent)
    : QMessageBox(icon, title, QString(text).replace(QLatin1String("\r\n"), QLatin1String("\n")), QMessageBox::Ok,
                  parent)
{
    // Left to guess, Qt would show a message that looks like HTML as rich text.
    setTextFormat(Qt::PlainText);
    setWindowModality(Qt::ApplicationModal);
    setDefaultButton(QMessageBox::Ok);
    // Esc or closing the window counts as OK, so exec returns the same value either way.
    setEscapeButton(QMessageBox::Ok);
}

void MessageBox::PrepareIcons(Icon icon)
{
    // The icons returned are dropped; the lookups are made for the time they take now rather than
    // later.
    QStyle *style = QApplication::style();
    if (const auto pixmap = standardPixmapFor(icon))
        style->standardIcon(*pixmap);
    style->standardIcon(QStyle::SP_DialogOkButton);
    // Not the user's input: that waits for the box.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

QString MessageBox::ClipboardText() const
{
    // Title "Error" and text "Disk full" give seven lines: rule, Error, rule, Disk full, rule, OK,
    // rule. The "&" that marks the button's shortcut key is taken out.
    const QString rule = QStringLiteral("---------------------------\n");
    return rule + windowTitle() + QLatin1Char('\n') + rule + text() + QLatin1Char('\n') + rule
        + button(QMessageBox::Ok)->text().remove(QLatin1Char('&')) + QLatin1Char('\n') + rule;
}

void MessageBox::showEvent(QShowEvent *event)
{
    // Qt sizes the box here, and places it by a guess of the frame
    // (40 pixels above and 10 left of the work area's centre, frame or not).
    QMessageBox::showEvent(event);
    centreOnScreen();
    // Set at each show, so a box shown again is centred again at its next paint.
    m_frameToCome = true;
}

bool MessageBox::event(QEvent *event)
{
    // The flag is spent by the first paint after a show; later paints must not pull back a box the
    // user has moved. The event type is tested first, so other events leave the flag set.
    const bool handled = QMessageBox::event(event);
    // By its first paint the window manager has framed the box: centred
    // again, frame and all.
    if (event->type() == QEvent::Paint && std::exchange(m_frameToCome, false))
        centreOnScreen();
    return handled;
}

void MessageBox::centreOnScreen()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // Both frameGeometry and move count the frame. On a 1920 by 1080 screen at (0, 0) the centre
    // is (959, 539), and a frame of 400 by 200 lands at (760, 440).
    QRect frame = frameGeometry();
    frame.moveCenter(screen->geometry().center());
    move(frame.topLeft());
}

void MessageBox::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        QApplication::beep();
        QApplication::clipboard()->setText(ClipboardText());
        // Returns here so that QMessageBox does not handle the key as well.
        return;
    }
    QMessageBox::keyPressEvent(event);
}

int MessageDlg(const QString &text, TMsgDlgType type, int /*helpContext*/)
{
    // Comes before the box is built, as it runs the event loop and timers may fire in it.
    MessageBox::PrepareIcons(iconFor(type));
    MessageBox box(text, type);
    return box.exec();
}

} // namespace plat
