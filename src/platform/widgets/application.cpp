#include "application.h"

#include "exceptions.h"
#include "form.h"
#include "menuclosewatcher.h"
#include "messagedlg.h"
#include "ownerdrawnmenu.h"
#include "transientpopup.h"
#include "desktop.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace plat {

namespace {

// Watches the program's top-level windows: once the taskbar entry is hidden
// every window is marked before it is mapped, whatever kind of window it is.
class WindowWatcher : public QObject
{
public:
    using QObject::QObject;
    bool hideTaskbarEntry = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && hideTaskbarEntry) {
            auto *widget = qobject_cast<QWidget *>(watched);
            if (widget && widget->isWindow() && !IsTransientPopup(widget))
                desk::KeepOffTaskbar(widget);
        }
        return QObject::eventFilter(watched, event);
    }
};

// Boxes that wait for a menu: a failing timer would add one per tick.
constexpr qsizetype MaxWaitingBoxes = 8;

// Bytes from which a heap block gets a mapping of its own (TunePlatform()).
constexpr int MapThreshold = 1 << 20;

} // namespace

void TApplication::TunePlatform()
{
    // Where a form paints through Qt (a display its direct drawing can't
    // use), it repaints a column or two a hundred times a second: sending
    // them is cheaper than sharing the backing store's memory with the X
    // server, which makes every paint wait until the server is done with it.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", "1");
    // Nothing here needs GLib's main loop; Qt's own event dispatcher wakes
    // the program once per tick with less work around it.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
#ifdef __GLIBC__
    // Blocks of a megabyte and more (a long news line, a downloaded feed)
    // are mapped each on its own and go back to the system when freed. Left
    // to itself, glibc raises that bound to the largest block freed so far:
    // the next ones then stay in the heap of the thread that frees them,
    // whose top malloc_trim() does not reach (a worker's heap, say).
    mallopt(M_MMAP_THRESHOLD, MapThreshold);
#endif
}

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    Application = this;
    FormsOwner = this;
    OwnerDrawnMenu::SetErrorReporter([this](std::exception_ptr error) {
        // Once the program is ending (exit chosen from the menu) a box would
        // only hold it up.
        if (!m_terminated)
            Guard([&] { std::rethrow_exception(error); });
    });
    m_title = TitleFromExecutable(QCoreApplication::applicationFilePath());
    setQuitOnLastWindowClosed(false);
    desk::EndCleanlyWhenDisplayGoes();
}

TApplication::~TApplication()
{
    destroyForms();
    if (Application == this) {
        Application = nullptr;
        FormsOwner = nullptr;
        OwnerDrawnMenu::SetErrorReporter({});
    }
}

void TApplication::Initialize()
{
    if (m_watcher)
        return;
    m_watcher = new WindowWatcher(this);
    installEventFilter(m_watcher);
}

void TApplication::HideTaskbarEntry()
{
    Initialize();
    static_cast<WindowWatcher *>(m_watcher)->hideTaskbarEntry = true;
    for (QWidget *window : topLevelWidgets()) {
        if (window->isVisible() && !IsTransientPopup(window))
            desk::KeepOffTaskbar(window);
    }
}

TForm *TApplication::MainForm() const
{
    for (const QPointer<TForm> &form : m_forms) {
        if (form)
            return form;
    }
    return nullptr;
}

void TApplication::adoptForm(TForm *form)
{
    m_forms.append(form);
    form->DoCreate();
}

void TApplication::Run()
{
    if (TForm *main = MainForm())
        Guard([main] { main->Show(); });
    if (!m_terminated)
        exec();
}

void TApplication::Terminate()
{
    m_terminated = true;
    // Not quit(): that first asks every window to close, and a form's close
    // request comes back here.
    exit(0);
}

void TApplication::Reset()
{
    destroyForms();
    if (std::exchange(m_terminated, false)) {
        // Terminate's exit() makes every event loop started afterwards (a
        // modal box's) return at once, until the application's own loop has
        // run: run it for an instant.
        QTimer::singleShot(0, this, [] { exit(0); });
        exec();
    }
    m_waitingBoxes.clear();
    delete std::exchange(m_menuWatcher, nullptr);
    m_errorBoxHook = {};
    if (m_watcher)
        static_cast<WindowWatcher *>(m_watcher)->hideTaskbarEntry = false;
}

void TApplication::destroyForms()
{
    while (!m_forms.isEmpty())
        delete m_forms.takeLast().data();
}

void TApplication::HandleException() noexcept
{
    if (QWidget *grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
    try {
        throw;
    } catch (const EAbort &) {
    } catch (const Exception &e) {
        ShowException(e.Message());
    } catch (const std::exception &e) {
        ShowException(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowException(QStringLiteral("Unknown exception"));
    }
}

void TApplication::ShowException(const QString &message)
{
    const QString text = ErrorBoxText(message);
    if (activePopupWidget()) {
        if (m_waitingBoxes.size() < MaxWaitingBoxes && !m_waitingBoxes.contains(text))
            m_waitingBoxes.append(text);
        if (!m_menuWatcher)
            m_menuWatcher = new MenuCloseWatcher(this, [this] { showBoxesOnceMenusClose(); });
        return;
    }
    showErrorBox(text);
}

void TApplication::showBoxesOnceMenusClose()
{
    if (activePopupWidget())
        return;
    std::exchange(m_menuWatcher, nullptr)->deleteLater();
    const QStringList texts = std::exchange(m_waitingBoxes, {});
    // Once the program is ending (exit chosen from the menu) a box would
    // only hold it up.
    if (m_terminated)
        return;
    for (const QString &text : texts)
        showErrorBox(text);
}

void TApplication::showErrorBox(const QString &text)
{
    if (m_errorBoxHook) {
        m_errorBoxHook(m_title, text);
        return;
    }
    // Modal to the whole application, like a box owned by the application
    // itself; its own loop keeps the timers ticking.
    MessageBox::PrepareIcons(QMessageBox::Critical);
    MessageBox box(QMessageBox::Critical, m_title, text);
    QWidget *previouslyActive = activeWindow();
    box.exec();
    if (previouslyActive)
        previouslyActive->activateWindow();
}

QString TApplication::ErrorBoxText(const QString &message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void TApplication::ReleaseFreeMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

QString TApplication::TitleFromExecutable(const QString &path)
{
    QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    // Backstop for exceptions thrown from event handlers (paint, keys, ...):
    // they must not unwind through Qt's own frames.
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleException();
        return false;
    }
}

} // namespace plat
