#pragma once

// The program's command line, read before anything of Qt exists: --help and
// --version answer without a display, and --menu reaches a bar that already
// runs. Without arguments the program is the bar.

// What the command line asks for.
struct CommandLine
{
    enum Action { RunBar, OpenMenu, ShowHelp, ShowVersion, Refuse };
    Action action = RunBar;
    // OpenMenu: which of the bars on this display, counted in the order they
    // started, 1 the first (the lowest on the screen).
    int bar = 1;
    // Refuse: the argument that was not understood.
    const char *refused = nullptr;
};

// argv as main() has it, the program's name first.
CommandLine ParseCommandLine(int argc, const char *const argv[]);

// What --help prints (and a refusal, on stderr).
extern const char *const Usage;

// The application id on the session bus, by which a bar is reached.
extern const char *const ApplicationId;

// --menu: opens the menu of the Nth bar running for this user on this
// display, with the keyboard in it; the exit status (0 done, 1 with a line
// on stderr saying why not).
int OpenMenuOfRunningBar(int argc, char *argv[], int bar);
