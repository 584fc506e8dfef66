// qt_bar: the memory floor of a Qt 6 Widgets program doing the bar's job: a
// frameless window of the bar's height (BarHeight.h) at the bottom of the
// primary screen's free area, above other windows, that paints its face, a
// raised bevel and one line of text in the system font, and then waits.
// Nothing of the ticker's own is in it: what it holds resident is what the
// Qt runtime, its platform plugin and the fonts hold for any such program.
//
//     qt_bar [TEXT]
#include "BarHeight.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QScreen>
#include <QWidget>

namespace {

class Bar : public QWidget
{
public:
    explicit Bar(QString text) : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool),
                                 m_text(std::move(text))
    {
        setWindowTitle(QStringLiteral("qt bar"));
        setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QPalette &colours = palette();
        painter.fillRect(rect(), colours.button());
        painter.fillRect(0, 0, width() - 1, 1, colours.light());
        painter.fillRect(0, 0, 1, height() - 1, colours.light());
        painter.fillRect(width() - 1, 0, 1, height(), colours.dark());
        painter.fillRect(0, height() - 1, width(), 1, colours.dark());
        painter.setPen(Qt::black);
        painter.drawText(rect().adjusted(width() / 2, 0, 0, 0), Qt::AlignVCenter, m_text);
    }

private:
    QString m_text;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Bar bar(argc > 1 ? QString::fromLocal8Bit(argv[1])
                     : QStringLiteral("Council approves harbour budget after long debate"));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    bar.setGeometry(area.left(), area.bottom() + 1 - BarHeight, area.width(), BarHeight);
    bar.show();
    return app.exec();
}
