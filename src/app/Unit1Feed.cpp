#include "Unit1.h"

#include "Unit2.h"
#include "application.h"
#include "exceptions.h"
#include "urldownload.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStandardPaths>

#include <memory>

plat::DownloadLimits FeedDownloadLimits;

namespace {

const QString FeedFileName = QStringLiteral("temp.varuvoveraze.xml");

// Set while a refresh waits for its download; the GUI keeps running meanwhile.
bool RefreshRunning = false;

} // namespace

bool DownloadFile(const QString &URL, const QString &FileName)
{
    bool result = true;
    const auto action = std::make_unique<plat::DownLoadURL>();
    action->SetURL(URL);
    action->SetFilename(FileName);
    action->SetLimits(FeedDownloadLimits);
    try {
        action->Execute();
    } catch (...) {
        result = false;
    }
    return result;
}

QString FeedFilePath()
{
    // Beside the executable; an installed program's folder is not ours to
    // write, so then the user's own private runtime folder takes the file.
    const QString beside = QCoreApplication::applicationDirPath();
    if (QFileInfo(beside).isWritable())
        return QDir(beside).filePath(FeedFileName);
    return QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)).filePath(FeedFileName);
}

void TForm1::btnRefreshClick(QObject *)
{
    if (RefreshRunning)
        return;
    RefreshRunning = true;
    const auto running = qScopeGuard([] {
        RefreshRunning = false;
        plat::TApplication::ReleaseFreeMemory();
    });

    const QString url = Form2->Edit1->text();
    News->Items.Add("Updating information...");
    News->Items.Add("");
    Timer1->SetEnabled(true);
    const QString path = FeedFilePath();
    plat::TScreen::SetCursor(plat::crHourGlass);
    {
        const auto cleanup = qScopeGuard([&] {
            QFile::remove(path);
            // Nothing reads the feed's tree after the walk: it goes, and the
            // parser library with it, until the next refresh.
            XMLDoc->SetActive(false);
            plat::TScreen::SetCursor(plat::crDefault);
        });
        if (!DownloadFile(url, path)) {
            plat::TScreen::SetCursor(plat::crDefault);
            // The program was closed during the download: nothing to report.
            if (plat::Application && plat::Application->Terminated())
                throw plat::EAbort();
            throw plat::Exception(QStringLiteral("Unable to connect to the Internet, make sure you are connected!"));
        }
        if (!QFileInfo(path).isFile()) {
            plat::TScreen::SetCursor(plat::crDefault);
            throw plat::Exception(QStringLiteral("Can't locate the *headlines* file?!"));
        }
        LoadNews(*XMLDoc, path, News->Items);
    }
    Timer1->SetEnabled(true);
}
