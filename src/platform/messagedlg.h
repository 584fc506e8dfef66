#pragma once

#include <QMessageBox>

namespace plat {

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// A modal message box with a fixed title per dialog type and one OK button
// that Enter and Esc also close. Ctrl+C copies its title, text and button
// label to the clipboard. Created on the caller's stack, freed on return.
class MessageBox : public QMessageBox
{
    Q_OBJECT

public:
    MessageBox(const QString &text, TMsgDlgType type, QWidget *parent = nullptr);
    MessageBox(Icon icon, const QString &title, const QString &text, QWidget *parent = nullptr);
    // What Ctrl+C puts on the clipboard.
    QString ClipboardText() const;

    // Loads what every box draws with (the style's icons, the dialog fonts)
    // ahead of the first box, which would otherwise pay for it: a few dozen
    // milliseconds in which nothing else of the program runs.
    static void Preload();

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

// Shows the box and waits until it is closed. Only the OK button is offered.
int MessageDlg(const QString &text, TMsgDlgType type, int helpContext = 0);

} // namespace plat
