#include "CommandLine.h"
#include "Icons.h"
#include "Unit1.h"
#include "Unit2.h"
#include "application.h"
#include "desktop.h"
#include "privatefile.h"
#include "remotecommandservice.h"
#include "terminationsignals.h"

#include <QIcon>
#include <QPixmap>

#include <cstdio>

int main(int argc, char *argv[])
{
    // Read first: --help and --version answer without a display.
    switch (const CommandLine line = ParseCommandLine(argc, argv); line.action) {
    case CommandLine::ShowHelp:
        std::fputs(Usage, stdout);
        return 0;
    case CommandLine::ShowVersion:
        std::printf("tivranews %s\n", TIVRA_VERSION);
        return 0;
    case CommandLine::Refuse:
        std::fprintf(stderr, "tivranews: unrecognised argument '%s'\n%s", line.refused, Usage);
        return 2;
    case CommandLine::OpenMenu:
        return OpenMenuOfRunningBar(argc, argv, line.bar);
    case CommandLine::RunBar:
        break;
    }
    plat::desk::ChooseQtPlatform();
    // Where Qt would find no display, a line on stderr and exit code 1 tell
    // a user what went wrong.
    if (const QString why = plat::desk::WhyNoDisplay(); !why.isEmpty()) {
        std::fprintf(stderr, "tivranews: %s\n", qPrintable(why));
        return 1;
    }
    plat::TApplication::TunePlatform();
    plat::TApplication application(argc, argv);
    // Shown in the title bar of the configuration window.
    application.setWindowIcon(QIcon(QPixmap::fromImage(ApplicationIcon())));
    plat::Application->Initialize();
    // A logout or a kill ends the program like its exit command: exit code 0,
    // and a refresh under way stops and removes its file.
    plat::QuitOnTerminationSignals([] { plat::Application->Terminate(); });
    // Any other signal that ends it removes that file first, where it has a name.
    plat::CleanUpOnFatalSignals(plat::PrivateFile::RemoveAll);
    plat::Application->CreateForm(Form1);
    plat::Application->CreateForm(Form2);
    // A later start of the program with --menu opens the menu from afar.
    plat::RemoteCommandService remote(QString::fromLatin1(ApplicationId));
    remote.AddCommand(QStringLiteral("menu"), [] {
        QString refusal;
        plat::Application->Guard([&] { refusal = Form1->PopupMenuOnRequest(); });
        return refusal;
    });
    remote.Register();
    plat::Application->Run();
    return 0;
}
