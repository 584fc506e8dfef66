#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QWidget;

namespace plat {

// What assistive technology (a screen reader over the desktop's
// accessibility bus) is told of a widget that paints one line of text itself:
// the widget shows as static text named by its window title and holding the
// whole line, read on demand, and news of the line reaches the user as one
// polite notice, an object in the notification role that is shown once per
// notice and carries its text.
//
// A child of its widget; made before the widget is first asked for by
// assistive technology, which keeps what it first got.
class AccessibleLine : public QObject
{
    Q_OBJECT

public:
    using LineEvent = std::function<QString()>;

    // Line gives the text as it is now, whenever it is asked for.
    AccessibleLine(QWidget *widget, LineEvent line);

    QWidget *Widget() const;
    QString Line() const;

    // Shows the notice with text. Nothing is sent while no assistive
    // technology listens, and nothing else ever is: the line changes
    // silently, so a scrolling or passing line makes no noise.
    void Announce(const QString &text);
    // The text of the last notice; empty before the first one.
    QString Notice() const { return m_notice; }
    // The object of the notice, for the tree of interfaces.
    QObject *NoticeObject() const { return m_noticeObject; }

signals:
    // A notice went out, whether or not anybody listened.
    void NoticeShown(const QString &text);

private:
    LineEvent m_line;
    QString m_notice;
    QObject *m_noticeObject = nullptr;
};

} // namespace plat
