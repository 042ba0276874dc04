// A short script for the system's command interpreter, and the search path that programs are
// found on. Everything that depends on the interpreter's language or on the form of the search
// path lives here.
//
// The script goes into a file of its own: a new, unique name in the system's temporary
// directory, readable and writable by its owner only, so no other user can plant or change
// it. The file is removed when the object goes.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

class ShellScript
{
public:
    ShellScript() = default;
    ShellScript(const ShellScript &) = delete;
    ShellScript &operator=(const ShellScript &) = delete;

    // Writes a script that runs the commands one after the other, each one only when the one
    // before it succeeded. baseName starts the file's name. False when the file cannot be
    // created or written completely; no file is left behind then.
    bool createChain(const QString &baseName, const QStringList &commands);

    // The script's path; empty until createChain succeeded.
    QString fileName() const;

    // The interpreter that runs a script, and its arguments for a script file.
    static QString interpreter();
    static QStringList interpreterArguments(const QString &scriptFile);

    // The search path with the directories put in front, in the given order, in the
    // platform's form; the earlier value follows unchanged, and an empty earlier value adds no
    // empty entry.
    static QByteArray prependToSearchPath(const QStringList &directories, const QByteArray &searchPath);

private:
    QTemporaryFile m_file;
    bool m_created = false;
};
