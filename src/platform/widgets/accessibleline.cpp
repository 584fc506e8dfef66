#include "accessibleline.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QWidget>

namespace plat {

namespace {

// The object behind a notice: a child of its line, which it reads.
class NoticeHolder : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    AccessibleLine *Line() const { return static_cast<AccessibleLine *>(parent()); }
};

AccessibleLine *lineOf(QObject *object)
{
    return object ? object->findChild<AccessibleLine *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

// Text that a reader reads whole and nobody edits: one line, no caret, no
// selection, no attributes.
class ReadOnlyText : public QAccessibleTextInterface
{
public:
    void selection(int, int *start, int *end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override
    {
        const QString whole = wholeText();
        if (end < 0 || end > whole.size())
            end = int(whole.size());
        start = qBound(0, start, end);
        return whole.mid(start, end - start);
    }
    int characterCount() const override { return int(wholeText().size()); }
    QRect characterRect(int) const override { return QRect(); }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int *start, int *end) const override
    {
        *start = 0;
        *end = characterCount();
        return QString();
    }

protected:
    virtual QString wholeText() const = 0;
};

// The widget as static text holding the line, named by its window title
// (the program's name), so that an empty bar still says what it is and the
// focus coming back to it does not read the line again over a notice. Its
// one child is the notice.
class LineInterface : public QAccessibleWidget, public ReadOnlyText
{
public:
    explicit LineInterface(QWidget *widget) : QAccessibleWidget(widget, QAccessible::StaticText) {}

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text type) const override
    {
        switch (type) {
        case QAccessible::Name:
            return widget()->windowTitle();
        case QAccessible::Description:
            return QString();
        default:
            return QAccessibleWidget::text(type);
        }
    }
    using ReadOnlyText::text;

    int childCount() const override { return notice() ? 1 : 0; }
    QAccessibleInterface *child(int index) const override
    {
        return index == 0 && notice() ? QAccessible::queryAccessibleInterface(notice()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child && notice() && child->object() == notice() ? 0 : -1;
    }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }

protected:
    QString wholeText() const override
    {
        const AccessibleLine *owner = lineOf(widget());
        return owner ? owner->Line() : QString();
    }

private:
    QObject *notice() const
    {
        const AccessibleLine *owner = lineOf(widget());
        return owner ? owner->NoticeObject() : nullptr;
    }
};

// The notice: hidden until its first showing, then it holds the last text
// it was shown with, as its name (what is spoken) and as its text (for a
// braille display and the desktop's list of notifications).
class NoticeInterface : public QAccessibleObject, public ReadOnlyText
{
public:
    explicit NoticeInterface(NoticeHolder *notice) : QAccessibleObject(notice) {}

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleObject::interface_cast(type);
    }

    QAccessibleInterface *parent() const override
    {
        return QAccessible::queryAccessibleInterface(line()->Widget());
    }
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text type) const override
    {
        return type == QAccessible::Name ? line()->Notice() : QString();
    }
    using ReadOnlyText::text;
    QAccessible::Role role() const override { return QAccessible::Notification; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.invisible = line()->Notice().isEmpty();
        state.readOnly = true;
        return state;
    }
    QRect rect() const override
    {
        const QAccessibleInterface *owner = parent();
        return owner ? owner->rect() : QRect();
    }

protected:
    QString wholeText() const override { return line()->Notice(); }

private:
    AccessibleLine *line() const { return static_cast<NoticeHolder *>(object())->Line(); }
};

QAccessibleInterface *lineFactory(const QString &, QObject *object)
{
    if (auto *notice = qobject_cast<NoticeHolder *>(object))
        return new NoticeInterface(notice);
    auto *widget = qobject_cast<QWidget *>(object);
    if (widget && lineOf(widget))
        return new LineInterface(widget);
    return nullptr;
}

} // namespace

AccessibleLine::AccessibleLine(QWidget *widget, LineEvent line)
    : QObject(widget), m_line(std::move(line)), m_noticeObject(new NoticeHolder(this))
{
    static const bool installed = [] {
        QAccessible::installFactory(lineFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

QWidget *AccessibleLine::Widget() const
{
    return static_cast<QWidget *>(parent());
}

QString AccessibleLine::Line() const
{
    return m_line ? m_line() : QString();
}

void AccessibleLine::Announce(const QString &text)
{
    m_notice = text;
    // Listeners keep the names they were told: the new one first, then the
    // showing, which a screen reader speaks whatever has the focus.
    QAccessibleEvent renamed(m_noticeObject, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&renamed);
    QAccessibleEvent shown(m_noticeObject, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
    emit NoticeShown(text);
}

} // namespace plat

#include "accessibleline.moc"
