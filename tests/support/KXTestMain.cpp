#include <gtest/gtest.h>

#include "platform/process/KXProcessCommandLine.h"

int main(int argc, char** argv)
{
    KXCaptureProcessCommandLine(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
