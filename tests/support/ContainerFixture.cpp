#include "ContainerFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryFile>
#include <QtTest>

#include <unistd.h>

QString runProcess(const QString &program, const QStringList &arguments, const QString &workingDirectory,
                   int *exitCode, QString *standardError)
{
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    process.closeWriteChannel();
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
    }
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1000;
    if (standardError)
        *standardError = QString::fromUtf8(process.readAllStandardError());
    return QString::fromUtf8(process.readAllStandardOutput());
}

ContainerFixture::ContainerFixture(bool withFirstVersion)
    : m_dir(QDir::tempPath() + QStringLiteral("/vm-container-XXXXXX"))
{
    if (!m_dir.isValid())
        qFatal("cannot create a temporary directory");
    git({QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("master")});
    git({QStringLiteral("config"), QStringLiteral("core.autocrlf"), QStringLiteral("input")});
    writeFile(QStringLiteral(".gitignore"), QByteArray());
    writeFile(QStringLiteral("defaultconfig/vorbixmanager.ini"), QByteArray());
    writeFile(QStringLiteral(".git/devstamp"), QByteArray());
    if (withFirstVersion)
        commitVersion(QStringLiteral("empty"), QStringLiteral("empty"));
}

QString ContainerFixture::path() const { return m_dir.path(); }

QString ContainerFixture::filePath(const QString &relative) const { return m_dir.path() + QLatin1Char('/') + relative; }

void ContainerFixture::writeFile(const QString &relative, const QByteArray &content, bool executable)
{
    const QString full = filePath(relative);
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile file(full);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(full));
    file.close();
    QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    if (executable)
        permissions |= QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    QFile::setPermissions(full, permissions);
}

void ContainerFixture::makeLink(const QString &relative, const QString &target)
{
    const QString full = filePath(relative);
    QDir().mkpath(QFileInfo(full).absolutePath());
    if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(full).constData()) != 0)
        qFatal("cannot create link %s", qPrintable(full));
}

void ContainerFixture::removePath(const QString &relative)
{
    const QString full = filePath(relative);
    const QFileInfo info(full);
    if (info.isDir() && !info.isSymLink())
        QDir(full).removeRecursively();
    else
        QFile::remove(full);
}

QByteArray ContainerFixture::readFile(const QString &relative) const
{
    QFile file(filePath(relative));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

QString ContainerFixture::commitVersion(const QString &tag, const QString &message)
{
    const QString text = message.isEmpty() ? tag : message;
    git({QStringLiteral("add"), QStringLiteral("-A")});
    const QString tree = git({QStringLiteral("write-tree")}).trimmed();
    const QString commit = git({QStringLiteral("commit-tree"), tree, QStringLiteral("-m"), text}).trimmed();
    git({QStringLiteral("tag"), QStringLiteral("-a"), QStringLiteral("-f"), tag, QStringLiteral("-m"), text, commit});
    git({QStringLiteral("update-ref"), QStringLiteral("HEAD"), commit});
    return commit;
}

void ContainerFixture::tagLightweight(const QString &name, const QString &rev)
{
    git({QStringLiteral("tag"), QStringLiteral("-f"), name, rev});
}

QString ContainerFixture::writeRawTag(const QString &name, const QByteArray &objectText)
{
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/vm-rawtag-XXXXXX"));
    if (!file.open() || file.write(objectText) != objectText.size() || !file.flush())
        qFatal("cannot write a raw tag object");
    const QString id = git({QStringLiteral("hash-object"), QStringLiteral("-t"), QStringLiteral("tag"),
                            QStringLiteral("-w"), QStringLiteral("--literally"), file.fileName()})
                           .trimmed();
    git({QStringLiteral("update-ref"), QStringLiteral("refs/tags/") + name, id});
    return id;
}

QString ContainerFixture::git(const QStringList &arguments, int *exitCode) const
{
    int code = 0;
    QString error;
    const QString output = runProcess(QStringLiteral("git"), arguments, m_dir.path(), &code, &error);
    if (exitCode)
        *exitCode = code;
    else if (code != 0)
        qFatal("git %s failed: %s", qPrintable(arguments.join(QLatin1Char(' '))), qPrintable(error));
    return output;
}

QStringList ContainerFixture::porcelain() const
{
    QStringList lines = git({QStringLiteral("status"), QStringLiteral("--porcelain")}).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.sort();
    return lines;
}

QString ContainerFixture::headTree() const { return treeOf(QStringLiteral("HEAD")); }

QString ContainerFixture::treeOf(const QString &rev) const
{
    return git({QStringLiteral("rev-parse"), rev + QStringLiteral("^{tree}")}).trimmed();
}

QString ContainerFixture::kitGitBinDir() const { return filePath(QStringLiteral("base/modul/qlum/git/bin")); }

void ContainerFixture::installFakeKitGit(const FakeKitGit &fake)
{
    QByteArray script = "#!/bin/sh\n"
                        "printf '%s|%s\\n' \"$(pwd -P)\" \"$*\" >> '"
        + QFile::encodeName(fake.recordFile)
        + "'\n"
          "echo \"kit git $1 <out>\"\n"
          "echo \"kit git $1 err\" >&2\n"
          "if [ \"$1\" = status ]; then exit "
        + QByteArray::number(fake.statusExitCode) + "; fi\n";
    if (!fake.waitFile.isEmpty())
        script += "if [ \"$1\" = gc ]; then\n"
                  "  i=0\n"
                  "  while [ ! -e '"
            + QFile::encodeName(fake.waitFile)
            + "' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i + 1)); done\n"
              "fi\n";
    if (fake.killInterpreter)
        // Only an interpreter is ever killed, never whatever else might have started git.
        script += "if [ \"$1\" = gc ]; then\n"
                  "  case \"$(cat /proc/$PPID/comm)\" in sh|dash|bash) kill -KILL $PPID;; esac\n"
                  "fi\n";
    script += "exit 0\n";
    writeFile(QStringLiteral("base/modul/qlum/git/bin/git"), script, true);
}
