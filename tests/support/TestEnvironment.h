// Keeps a developer's own git settings out of the tests: HOME points at an empty temporary
// directory and git ignores the system configuration. Call once before anything touches git.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QString>
#include <QtTest>

namespace TestEnvironment {
void isolate();
QString home();          // the temporary HOME
QString programPath();   // the built vorbixmanager executable
} // namespace TestEnvironment

// QTEST_MAIN with an isolated git environment; use in place of QTEST_MAIN / QTEST_GUILESS_MAIN.
#define VM_TEST_MAIN(TestObject)                                                                   \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        TestEnvironment::isolate();                                                                \
        QApplication app(argc, argv);                                                              \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }

#define VM_TEST_GUILESS_MAIN(TestObject)                                                           \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        TestEnvironment::isolate();                                                                \
        QCoreApplication app(argc, argv);                                                          \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
