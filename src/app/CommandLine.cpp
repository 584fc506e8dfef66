/*
 * Turns the program's arguments into one action, and carries out the action that needs a running
 * bar. Parsing uses no Qt and prints nothing, so a refusal too is only a returned value for the
 * caller to act on. Opening a menu takes the parsed bar number, connects to the bus, lists the
 * running bars and sends the chosen one its command, in that order; the first step to fail ends it
 * with a line on stderr and status 1.
 */
#include "CommandLine.h"

#include "remotecommandclient.h"

#include <QCoreApplication>

#include <charconv>
#include <cstdio>
#include <string_view>

const char *const ApplicationId = "org.tivra.TivraNews";

const char *const Usage =
    "Usage: tivranews [--menu[=N] | --help | --version]\n"
    "Scrolls the news of a feed along the bottom of the screen.\n"
    "\n"
    "  --menu      open the menu of the bar already running on this display,\n"
    "              with the keyboard in it (a command to bind to a key)\n"
    "  --menu=N    the same for the Nth bar started on this display\n"
    "              (1, the first started, stands lowest on X11)\n"
    "  --help      show this help and exit\n"
    "  --version   show the version and exit\n";

namespace {

// More bars than this on one display is not a number worth reading.
constexpr int MaxBar = 999;

// "N" of --menu=N: 1 to MaxBar, digits only; 0 when it is anything else.
int barNumber(std::string_view text)
{
    int number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The number must use up the whole text: "12x" stops at the x and gives 0, as do "0", "1000"
    // and a value too large for an int.
    if (error != std::errc() || end != text.data() + text.size() || text.empty() || text.front() == '+'
        || number < 1 || number > MaxBar)
        return 0;
    return number;
}

} // namespace

CommandLine ParseCommandLine(int argc, const char *const argv[])
{
    CommandLine line;
    if (argc <= 1)
        return line;
    const std::string_view argument = argv[1];
    constexpr std::string_view menuWithNumber = "--menu=";
    // With two or more arguments the second is reported, even when the first is valid.
    if (argc > 2) {
        line.action = CommandLine::Refuse;
        line.refused = argv[2];
    } else if (argument == "--help") {
        line.action = CommandLine::ShowHelp;
    } else if (argument == "--version") {
        line.action = CommandLine::ShowVersion;
    } else if (argument == "--menu") {
        // bar keeps its default, so this equals --menu=1.
        line.action = CommandLine::OpenMenu;
    } else if (const int bar = argument.starts_with(menuWithNumber) ? barNumber(argument.substr(menuWithNumber.size())) : 0;
               bar > 0) {
        line.action = CommandLine::OpenMenu;
        line.bar = bar;
    } else {
        // A bad number ends here too: "--menu=0" leaves bar at 0, and the whole argument is
        // refused.
        line.action = CommandLine::Refuse;
        line.refused = argv[1];
    }
    return line;
}

int OpenMenuOfRunningBar(int argc, char *argv[], int bar)
{
    // The bus alone: no display, no widgets.
    QCoreApplication application(argc, argv);
    const auto fail = [](const QString &why) {
        std::fprintf(stderr, "tivranews: %s\n", qPrintable(why));
        return 1;
    };
    plat::RemoteCommandClient client(QString::fromLatin1(ApplicationId));
    if (const QString why = client.Connect(); !why.isEmpty())
        return fail(QStringLiteral("cannot reach a running bar: ") + why);
    const QStringList bars = client.Instances();
    if (bars.isEmpty())
        return fail(QStringLiteral("no bar is running on this display"));
    // The parser lets through only 1 to 999, so the upper end alone is checked: with two bars
    // running, 2 picks index 1 and 3 fails.
    if (bar > bars.size())
        return fail(QStringLiteral("there is no bar %1 on this display: %2 running").arg(bar).arg(bars.size()));
    if (const QString why = client.Run(bars[bar - 1], QStringLiteral("menu")); !why.isEmpty())
        return fail(QStringLiteral("the bar did not open its menu: ") + why);
    return 0;
}
