/*
 * Runs ParseCommandLine over a table of argument lists and compares the action, bar number and
 * refused argument with each row.
 */
#include "CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(CommandLine, EachArgumentIsReadOrRefused)
{
    const struct
    {
        std::vector<const char *> arguments;
        CommandLine::Action action;
        // Stays 1 unless an accepted --menu=N sets it; the rows put N's limits at 1 and 999.
        int bar;
        // The first argument not accepted, null when all are: "--menu 2" names "2", as the number
        // must follow an equals sign.
        const char *refused;
    } cases[] = {
        {{}, CommandLine::RunBar, 1, nullptr},
        {{"--help"}, CommandLine::ShowHelp, 1, nullptr},
        {{"--version"}, CommandLine::ShowVersion, 1, nullptr},
        {{"--menu"}, CommandLine::OpenMenu, 1, nullptr},
        {{"--menu=2"}, CommandLine::OpenMenu, 2, nullptr},
        {{"--menu=999"}, CommandLine::OpenMenu, 999, nullptr},
        {{"--menu=0"}, CommandLine::Refuse, 1, "--menu=0"},
        {{"--menu=1000"}, CommandLine::Refuse, 1, "--menu=1000"},
        {{"--menu="}, CommandLine::Refuse, 1, "--menu="},
        {{"--menu=+2"}, CommandLine::Refuse, 1, "--menu=+2"},
        {{"--menu=2x"}, CommandLine::Refuse, 1, "--menu=2x"},
        {{"--menu=-1"}, CommandLine::Refuse, 1, "--menu=-1"},
        {{"--menu", "2"}, CommandLine::Refuse, 1, "2"},
        {{"-h"}, CommandLine::Refuse, 1, "-h"},
        {{"-platform"}, CommandLine::Refuse, 1, "-platform"}, // Qt's own options are not taken either
        {{"--help", "--version"}, CommandLine::Refuse, 1, "--version"},
        {{""}, CommandLine::Refuse, 1, ""},
    };
    for (const auto &c : cases) {
        // The program's name takes index 0, so the row without arguments passes a count of 1.
        std::vector<const char *> argv = {"tivranews"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        // Only the first argument is shown, so both rows starting with --menu trace alike.
        SCOPED_TRACE(c.arguments.empty() ? std::string("(none)") : std::string(c.arguments.front()));
        const CommandLine line = ParseCommandLine(int(argv.size()), argv.data());
        EXPECT_EQ(line.action, c.action);
        EXPECT_EQ(line.bar, c.bar);
        // Compares text, with null equal only to null, so a refused empty argument differs from no
        // refusal.
        EXPECT_STREQ(line.refused, c.refused);
    }
}
