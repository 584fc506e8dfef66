#include "privatefile.h"
#include "terminationsignals.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// What the child of a death test does: a named file, then the signal.
[[noreturn]] void makeFileAndRaise(int signal)
{
    // No core dump in the test's folder from the signals that make one.
    const struct rlimit noCore = {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    plat::CleanUpOnFatalSignals(plat::PrivateFile::RemoveAll);
    const auto file = plat::PrivateFile::Create(QStringLiteral("fatal"), QStringLiteral(".test"));
    if (!file || !QFileInfo::exists(file->Path()))
        ::_exit(2);
    ::raise(signal);
    ::_exit(3);
}

// Files made in a runtime folder of the test's own.
class PrivateFileFolder : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        m_savedRuntimeDir = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
        ASSERT_EQ(plat::PrivateFile::UserFolder(), dir.path());
    }

    void TearDown() override
    {
        plat::PrivateFile::SetNamelessAllowed(true);
        qputenv("XDG_RUNTIME_DIR", m_savedRuntimeDir);
    }

    QStringList entries() const
    {
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir dir;

private:
    QByteArray m_savedRuntimeDir;
};

// Where a file needs a name, any signal that ends the program by default
// removes it first; the program still ends by that signal.
TEST_F(PrivateFileFolder, FatalSignalsRemoveANamedFile)
{
    GTEST_FLAG_SET(death_test_style, "fast"); // the child must make its file in this test's folder
    plat::PrivateFile::SetNamelessAllowed(false);
    for (const int signal : {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPWR, SIGABRT,
                             SIGSEGV, SIGBUS, SIGRTMIN + 2}) {
        SCOPED_TRACE(strsignal(signal));
        EXPECT_EXIT(makeFileAndRaise(signal), testing::KilledBySignal(signal), "");
        EXPECT_EQ(entries(), QStringList());
    }
}

} // namespace
