#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <git2/global.h>

#include <cstdlib>

namespace {
QTemporaryDir *homeDir()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/vm-test-home-XXXXXX"));
    return &dir;
}
} // namespace

namespace TestEnvironment {

void isolate()
{
    const QByteArray home = QFile::encodeName(homeDir()->path());
    qputenv("HOME", home);
    qputenv("XDG_CONFIG_HOME", home + "/.config");
    qputenv("XDG_CACHE_HOME", home + "/.cache");
    qputenv("XDG_DATA_HOME", home + "/.local/share");
    qputenv("GIT_CONFIG_NOSYSTEM", "1");
    qunsetenv("GIT_DIR");
    qunsetenv("GIT_WORK_TREE");
    qunsetenv("GIT_INDEX_FILE");
    qputenv("GIT_AUTHOR_NAME", "Fixture");
    qputenv("GIT_AUTHOR_EMAIL", "fixture@localhost");
    qputenv("GIT_COMMITTER_NAME", "Fixture");
    qputenv("GIT_COMMITTER_EMAIL", "fixture@localhost");
    qputenv("GIT_TERMINAL_PROMPT", "0");
    // The program holds one libgit2 initialisation for its whole run; so does every suite. Were
    // libgit2 shut down whenever a test closes its last repository, the state libgit2 keeps for
    // each thread (its last error) would be lost for every worker thread still running.
    git_libgit2_init();
}

QString home() { return homeDir()->path(); }

QString programPath() { return QString::fromLocal8Bit(qgetenv("VM_PROGRAM")); }

void isolateUserFiles()
{
    QStandardPaths::setTestModeEnabled(true);
    static QTemporaryDir tmp(home() + QStringLiteral("/tmp-XXXXXX"));
    if (!tmp.isValid())
        qFatal("cannot create a temporary directory");
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
}

} // namespace TestEnvironment

CurrentDirectory::CurrentDirectory(const QString &path) : m_previous(QDir::currentPath())
{
    if (!QDir::setCurrent(path))
        qFatal("cannot change to %s", qPrintable(path));
}

CurrentDirectory::~CurrentDirectory() { QDir::setCurrent(m_previous); }
