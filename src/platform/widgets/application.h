#pragma once

#include "form.h"

#include <QApplication>
#include <QList>
#include <QPointer>

#include <functional>

namespace plat {

// The application object: owns every form created through CreateForm (the
// first one is the main form), runs the event loop and shows the error box
// for any exception that leaves an event handler.
class TApplication : public QApplication, public FormOwner
{
    Q_OBJECT

public:
    TApplication(int &argc, char **argv);
    ~TApplication() override;

    // Tunes Qt's platform layer for a program that repaints a little, often,
    // and the heap for one that runs all day: call before the application
    // object exists, which reads the settings. Settings made in the
    // environment beforehand win.
    static void TunePlatform();

    void Initialize();

    // Creates a form, assigns the caller's reference before the form's
    // creation handler runs, then runs that handler.
    template<class T>
    void CreateForm(T *&reference)
    {
        auto *form = new T();
        reference = form;
        adoptForm(form);
    }

    TForm *MainForm() const;
    // Shows the main form and runs the event loop until Terminate.
    void Run();
    void Terminate() override;
    bool Terminated() const { return m_terminated; }
    // Brings the application back to where it stood before its first form
    // (no forms, not terminated, no box waiting, the real error box): tests
    // run one program's life after another in one application object.
    void Reset();

    QString Title() const { return m_title; }

    // From now on no window of the program has a taskbar entry, whatever
    // kind of window it is and however often it is shown.
    void HideTaskbarEntry();

    // Call from inside a catch block: cancels a mouse grab, drops EAbort
    // silently, shows any other exception's message in the error box.
    void HandleException() noexcept override;
    // Shows the error box, or, while a menu is open, once the menu has
    // closed: a box over an open menu would close it in the user's hand.
    void ShowException(const QString &message);

    // Runs fn; an exception leaving it goes to HandleException.
    template<class Fn>
    void Guard(Fn &&fn) noexcept
    {
        try {
            fn();
        } catch (...) {
            HandleException();
        }
    }
    bool IsMainForm(const TForm *form) const override { return form == MainForm(); }

    // Tests replace the modal box with a recorder.
    using ErrorBoxHook = std::function<void(const QString &title, const QString &text)>;
    void SetErrorBoxHook(ErrorBoxHook hook) { m_errorBoxHook = std::move(hook); }

    // The error box text: a full stop is appended when the message's last
    // character has a higher code than the full stop itself.
    static QString ErrorBoxText(const QString &message);
    // The default title: the executable's name without its folder, cut at
    // its first full stop, every character after the first in lower case.
    static QString TitleFromExecutable(const QString &path);
    // Hands the free pages of the heap back to the system: after a burst of
    // short-lived allocations (a feed parsed, say) the program would
    // otherwise keep its high-water mark for the rest of the day.
    static void ReleaseFreeMemory();

    bool notify(QObject *receiver, QEvent *event) override;

private:
    void adoptForm(TForm *form);
    void destroyForms();
    void showErrorBox(const QString &text);
    void showBoxesOnceMenusClose();

    QList<QPointer<TForm>> m_forms;
    QObject *m_watcher = nullptr;
    QString m_title;
    ErrorBoxHook m_errorBoxHook;
    // Texts of error boxes waiting for the open menu to close.
    QStringList m_waitingBoxes;
    QObject *m_menuWatcher = nullptr;
    bool m_terminated = false;
};

inline TApplication *Application = nullptr;

} // namespace plat
