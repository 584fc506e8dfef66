#include "application.h"

#include <QFontDatabase>
#include <QFontInfo>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

// The exit status of a run skipped for a missing font, known to ctest.
constexpr int SkippedForMissingFont = 77;

// Each test starts from the application as it was before the first one,
// whatever the test before it did and in whichever order they run.
class ResetApplicationAfterEachTest : public testing::EmptyTestEventListener
{
    void OnTestEnd(const testing::TestInfo &) override { plat::Application->Reset(); }
};

int main(int argc, char **argv)
{
    // GUI tests run without a display unless a platform was asked for.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    testing::InitGoogleTest(&argc, argv);
    plat::TApplication app(argc, argv);
    // A run under a chosen sans-serif font (a fontconfig file in the test's
    // environment) proves nothing when that font is missing and another
    // stands in for it: such a run is skipped (scripts/packages.txt has the
    // fonts).
    const QByteArray expected = qgetenv("TIVRA_TEST_SANS_SERIF");
    const QString family = QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family();
    if (!expected.isEmpty() && family != QString::fromUtf8(expected)) {
        std::fprintf(stderr, "skipped: the font is %s, not %s, which is not installed\n", qPrintable(family),
                     expected.constData());
        return SkippedForMissingFont;
    }
    testing::UnitTest::GetInstance()->listeners().Append(new ResetApplicationAfterEachTest);
    return RUN_ALL_TESTS();
}
