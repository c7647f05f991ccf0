// Test main for programs without a Qt application object.
#include "support/environment.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ClearProxyEnvironment();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
