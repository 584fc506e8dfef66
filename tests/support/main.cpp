#include "application.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv)
{
    // GUI tests run without a display unless a platform was asked for.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    testing::InitGoogleTest(&argc, argv);
    plat::TApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
