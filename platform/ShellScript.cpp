/*
 * Joins commands into one temporary script file and builds the program search path. createChain
 * writes the file, and fileName gives its path once m_created says that the write was complete.
 * The two interpreter functions then form the command line that runs it.
 */
#include "ShellScript.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

bool ShellScript::createChain(const QString &baseName, const QStringList &commands)
{
    m_created = false;
    // Qt gives an empty path when the temporary directory it is told of does not exist.
    const QString directory = QDir::tempPath();
    if (directory.isEmpty() || !QFileInfo(directory).isDir())
        return false;
    m_file.setFileTemplate(directory + QLatin1Char('/') + baseName + QStringLiteral("-XXXXXX.sh"));
    // QTemporaryFile creates the file exclusively, with owner-only permissions.
    if (!m_file.open())
        return false;
    // The commands "a" and "b" give the line "a && b", so a failing "a" ends the chain with its
    // own exit status.
    const QByteArray text = commands.join(QStringLiteral(" && ")).toUtf8() + '\n';
    const bool written = m_file.write(text) == text.size() && m_file.flush();
    m_file.close();
    if (!written || m_file.error() != QFileDevice::NoError) {
        m_file.remove();
        return false;
    }
    m_created = true;
    return true;
}

QString ShellScript::fileName() const { return m_created ? m_file.fileName() : QString(); }

QString ShellScript::interpreter() { return QStringLiteral("/bin/sh"); }

QStringList ShellScript::interpreterArguments(const QString &scriptFile) { return {scriptFile}; }

QByteArray ShellScript::prependToSearchPath(const QStringList &directories, const QByteArray &searchPath)
{
    QByteArrayList entries;
    for (const QString &directory : directories)
        entries.append(QFile::encodeName(QDir::toNativeSeparators(QDir::cleanPath(directory))));
    // An empty entry would mean the current directory. "/x/" and "/y" before "/bin" give
    // "/x:/y:/bin".
    if (!searchPath.isEmpty())
        entries.append(searchPath);
    return entries.join(QDir::listSeparator().toLatin1());
}
