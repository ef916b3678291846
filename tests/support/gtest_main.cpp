#include <QCoreApplication>
#include <gtest/gtest.h>

// Core tests run with an application object, so that workers can hand their rows and deletions to the
// main thread's event loop as they do in the program.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
