#pragma once

#include <QMessageBox>

namespace plat {

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// A modal message box with a fixed title per dialog type and one OK button
// that Enter and Esc also close. Ctrl+C copies its title, text and button
// label to the clipboard. It stands centred on the primary screen, its
// window manager's frame included. Created on the caller's stack, freed on
// return.
class MessageBox : public QMessageBox
{
    Q_OBJECT

public:
    MessageBox(const QString &text, TMsgDlgType type, QWidget *parent = nullptr);
    MessageBox(Icon icon, const QString &title, const QString &text, QWidget *parent = nullptr);
    // What Ctrl+C puts on the clipboard.
    QString ClipboardText() const;

    // Looks up the style's icons for a box with this icon and its OK button,
    // then lets the event loop take a turn. The first lookups of a run go
    // through the icon theme, which takes longer than a tick of a timer;
    // called before a box is built, it lets a timer due meanwhile run first.
    static void PrepareIcons(Icon icon);

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void centreOnScreen();

    bool m_frameToCome = false;
};

// Shows the box and waits until it is closed. Only the OK button is offered.
int MessageDlg(const QString &text, TMsgDlgType type, int helpContext = 0);

} // namespace plat
