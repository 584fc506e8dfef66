// feedwalk FILE: runs the refresh's load and walk on a local feed file and
// prints one JSON object on one line, {"news": [line 0, line 1]} with exit
// code 0, or {"error": "<message as the error box shows it>"} with exit code 1.
#include "Unit1.h"
#include "application.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

int print(const QJsonObject &object, int code)
{
    const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
    std::fputc('\n', stdout);
    return code;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: feedwalk FILE\n");
        return 2;
    }
    plat::XMLDocument doc;
    plat::StringList news;
    try {
        LoadNews(doc, QString::fromLocal8Bit(argv[1]), news);
    } catch (const plat::Exception &e) {
        return print({{"error", plat::TApplication::ErrorBoxText(e.Message())}}, 1);
    }
    QJsonArray lines;
    for (int i = 0; i < news.Count(); ++i)
        lines.append(QString::fromLocal8Bit(news[i]));
    return print({{"news", lines}}, 0);
}
