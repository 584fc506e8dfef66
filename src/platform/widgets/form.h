#pragma once

#include <QList>
#include <QMenu>
#include <QMetaMethod>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <span>

namespace plat {

class Presenter;
class TForm;

namespace desk {
class DockedBar;
}
class TextSurface;

enum TAlign { alNone, alBottom, alClient };
enum TFormStyle { fsNormal, fsStayOnTop };
enum TBorderStyle { bsSizeable, bsNone };
enum TCloseAction { caNone, caHide, caFree, caMinimize };

// One row of a form's stored description: the handler, a method of the form
// found by name, that an event of a named component calls.
struct EventBinding
{
    const char *component;
    const char *event;
    const char *handler;
};

// A windowless control that its form paints (a bevel, say); owned by the form.
class TGraphicControl : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    virtual void Paint(QPainter &painter, const QRect &clientRect) const = 0;
    // Columns at the left and right edge that look unlike the columns
    // between them (the rest is the same in every column).
    virtual int EdgeColumns() const { return 0; }
};

// A raised or lowered 1-pixel box over its form's client area.
class TBevel : public TGraphicControl
{
    Q_OBJECT

public:
    enum TBevelStyle { bsLowered, bsRaised };
    using TGraphicControl::TGraphicControl;

    void SetStyle(TBevelStyle style) { m_style = style; }
    void Paint(QPainter &painter, const QRect &clientRect) const override;
    // Its top and bottom edges look the same in every column but the last.
    int EdgeColumns() const override { return 1; }

private:
    TBevelStyle m_style = bsLowered;
};

// What a form asks of the application object that owns the forms: to take
// an exception that left a handler (the error box), and, being the main
// form, that its close ends the program.
class FormOwner
{
public:
    // Call from inside a catch block.
    virtual void HandleException() noexcept = 0;
    virtual bool IsMainForm(const TForm *form) const = 0;
    virtual void Terminate() = 0;

protected:
    ~FormOwner() = default;
};

// The application object, while there is one.
inline FormOwner *FormsOwner = nullptr;

// A top-level window built from a stored description: components are its
// children, handlers are its invokable methods, bound to events by name.
// A form aligned to the bottom is a bar docked on the desktop (desk::DockedBar).
class TForm : public QWidget
{
    Q_OBJECT

public:
    explicit TForm(QWidget *parent = nullptr);
    ~TForm() override;

    void SetAlign(TAlign align);
    void SetFormStyle(TFormStyle style);
    void SetBorderStyle(TBorderStyle style);
    // Height of the client area in design pixels (96 dpi); scaled for the display.
    void SetClientHeight(int designPixels);
    void SetCaption(const QString &caption) { setWindowTitle(caption); }
    void SetPopupMenu(QMenu *menu) { m_popupMenu = menu; }
    QMenu *PopupMenu() const { return m_popupMenu; }
    // Opens the popup menu as the Menu key does: at the form's top-left
    // corner, on its first item.
    void PopupMenuFromKeyboard();
    // The popup menu asked for from outside the program (a key the desktop
    // binds to a command): opened with the keyboard in it. While a modal box
    // holds the program, the box comes to the front instead. Returns why the
    // menu did not open, empty once it has.
    QString PopupMenuOnRequest();

    // Resolves each row against the form's children and invokable methods.
    // A name that resolves to nothing is a programming error and aborts.
    void BindEvents(std::span<const EventBinding> bindings);

    // The native window handle; creating it if needed.
    WId Handle();
    void DoCreate();
    void Show();
    void Close();
    // Repaints the form: whatever was drawn on its surfaces is wiped.
    void Refresh();

    // A surface to draw on, which creates the native window if needed. A form
    // that holds a surface when its native window is made draws all its client
    // area itself, and so may bypass Qt's repaint machinery (see Presenter).
    // Its text is in the palette's button-text colour, or in black or white
    // where that would not read on the form's face; a new palette (another
    // theme) recolours it.
    TextSurface *GetDC();
    void ReleaseDC(TextSurface *surface);

    // Where the form belongs: its dock's place, or where it is.
    QRect DockedGeometry() const;

protected:
    bool event(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    QPaintEngine *paintEngine() const override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // A handler found by name once, when the description is bound: the
    // index of its method in the form's meta-object.
    struct Handler
    {
        int index = -1;
        explicit operator bool() const { return index >= 0; }
    };

    Handler resolveHandler(const QByteArray &name, const QList<QByteArray> &parameters) const;
    template<class... Args>
    void invokeHandler(Handler handler, Args &...args);
    void invokeNotify(Handler handler, QObject *sender);
    void bindComponentEvent(QObject *component, const QByteArray &event, Handler handler);
    void bindDrawItem(QAction *item, Handler handler);
    void bindMeasureItem(QAction *item, Handler handler);
    void applyWindowHints();
    void hideAndReleaseWindow();
    void paintClient(QPainter &painter, const QRegion &region) const;
    void paintBackground(QPainter &painter, const QRegion &region) const;
    void paintSurfaces(QPainter &painter, const QRegion &region) const;
    QRect uniformRect() const;
    void choosePresenter();
    void connectSurface(TextSurface *surface) const;
    QColor textColor() const;

    TAlign m_align = alNone;
    int m_designClientHeight = 0;
    QPointer<QMenu> m_popupMenu;
    Handler m_onCreate, m_onShow, m_onClose;
    QList<TextSurface *> m_surfaces;
    // How the client area reaches the screen, chosen for each native window.
    std::unique_ptr<Presenter> m_presenter;
    // Where the form is a bar docked on the desktop; made after the presenter
    // and gone before it, which it may reach.
    std::unique_ptr<desk::DockedBar> m_bar;
};

} // namespace plat
