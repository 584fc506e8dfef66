#include "Icons.h"
#include "Unit1.h"
#include "Unit2.h"
#include "application.h"
#include "privatefile.h"
#include "terminationsignals.h"
#include "x11display.h"

#include <QIcon>
#include <QPixmap>

#include <cstdio>

int main(int argc, char *argv[])
{
    // Docking and staying on top need X11: under Wayland the bar runs on
    // XWayland unless a platform was chosen explicitly.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    // Without a display Qt's xcb platform aborts with a core dump; a line on
    // stderr and exit code 1 tell a user what went wrong.
    if (qgetenv("QT_QPA_PLATFORM").startsWith("xcb")) {
        if (const QString why = plat::WhyNoX11Display(); !why.isEmpty()) {
            std::fprintf(stderr, "tivranews: %s\n", qPrintable(why));
            return 1;
        }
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
    plat::Application->Run();
    return 0;
}
