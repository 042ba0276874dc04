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

// Points Qt's per-user paths (QStandardPaths test mode) and the temporary directory (TMPDIR)
// at places of the test's own, so a window under test never touches the user's files.
void isolateUserFiles();
} // namespace TestEnvironment

// Makes a directory the process's current directory for one scope, as the window does for the
// open container, and restores the previous one afterwards.
class CurrentDirectory
{
public:
    explicit CurrentDirectory(const QString &path);
    ~CurrentDirectory();
    CurrentDirectory(const CurrentDirectory &) = delete;
    CurrentDirectory &operator=(const CurrentDirectory &) = delete;

private:
    QString m_previous;
};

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
