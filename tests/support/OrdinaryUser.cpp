#include "OrdinaryUser.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const uid_t ordinaryUserId = 65534;

bool giveToOrdinaryUser(const QString &path)
{
    return ::chown(QFile::encodeName(path).constData(), ordinaryUserId, ordinaryUserId) == 0;
}

// The leak checker's suppressions file (LSAN_OPTIONS "suppressions=...") may lie where the
// ordinary user cannot read it either; the options then name a copy in `place`. False when the
// copy cannot be made.
bool copyLeakSuppressions(QProcessEnvironment *environment, const QString &place)
{
    const QString name = QStringLiteral("LSAN_OPTIONS");
    if (!environment->contains(name))
        return true;
    QStringList options = environment->value(name).split(QLatin1Char(':'));
    for (QString &option : options) {
        if (!option.startsWith(QLatin1String("suppressions=")))
            continue;
        const QString copy = place + QStringLiteral("/lsan.supp");
        if (!QFile::copy(option.mid(int(qstrlen("suppressions="))), copy) || !giveToOrdinaryUser(copy))
            return false;
        option = QStringLiteral("suppressions=") + copy;
    }
    environment->insert(name, options.join(QLatin1Char(':')));
    return true;
}

// True when every directory from the root down to `path` may be entered by other users.
bool enterableByOthers(const QString &path)
{
    QString directory = QFileInfo(path).canonicalFilePath();
    if (directory.isEmpty())
        return false;
    for (;;) {
        struct stat status;
        if (::stat(QFile::encodeName(directory).constData(), &status) != 0 || !(status.st_mode & S_IXOTH))
            return false;
        if (directory == QLatin1String("/"))
            return true;
        directory = QFileInfo(directory).path();
    }
}

} // namespace

namespace OrdinaryUser {

bool isCurrent() { return ::geteuid() != 0; }

bool runTestFunction(const QString &testFunction, QString *output)
{
    output->clear();
    // The test program may lie below a directory the ordinary user cannot enter: it runs from a
    // copy in a directory of that user's own.
    // A suite may keep its temporary directory (TMPDIR) in a directory of root's alone: the
    // copy then lies in the system's.
    const QString base = enterableByOthers(QDir::tempPath()) ? QDir::tempPath() : QStringLiteral("/tmp");
    QTemporaryDir place(base + QStringLiteral("/vm-ordinary-user-XXXXXX"));
    const QString program = place.path() + QStringLiteral("/") + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const QString temporary = place.path() + QStringLiteral("/tmp");
    // The user's runtime directory (XDG_RUNTIME_DIR) must be theirs alone.
    const QString runtime = place.path() + QStringLiteral("/runtime");
    if (!place.isValid() || !QFile::copy(QCoreApplication::applicationFilePath(), program)
        || !QDir().mkdir(temporary) || !QDir().mkdir(runtime)
        || !QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)
        || !giveToOrdinaryUser(place.path()) || !giveToOrdinaryUser(program) || !giveToOrdinaryUser(temporary)
        || !giveToOrdinaryUser(runtime)) {
        *output = QStringLiteral("cannot prepare the ordinary user's copy of the test program");
        return false;
    }
    QFile::setPermissions(place.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                            | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), temporary);
    environment.insert(QStringLiteral("HOME"), temporary);
    // The suite's own per-user directories may be closed to the ordinary user: theirs follow HOME.
    environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
    environment.remove(QStringLiteral("XDG_CACHE_HOME"));
    environment.remove(QStringLiteral("XDG_DATA_HOME"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // The suite's session bus admits only the user who started it; when the suite has one, the
    // ordinary user's run gets a private bus of its own.
    const bool ownBus = environment.contains(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    if (!copyLeakSuppressions(&environment, place.path())) {
        *output = QStringLiteral("cannot copy the leak checker's suppressions for the ordinary user");
        return false;
    }
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(temporary);
    process.setProcessChannelMode(QProcess::MergedChannels);
    QStringList arguments = {QStringLiteral("--reuid=%1").arg(ordinaryUserId),
                             QStringLiteral("--regid=%1").arg(ordinaryUserId), QStringLiteral("--clear-groups")};
    if (ownBus) {
        const QString busRunner = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
        if (busRunner.isEmpty()) {
            *output = QStringLiteral("dbus-run-session is missing: no session bus for the ordinary user");
            return false;
        }
        arguments << busRunner << QStringLiteral("--");
    }
    arguments << program << testFunction;
    process.start(QStringLiteral("setpriv"), arguments);
    const bool finished = process.waitForFinished(120000);
    *output = QString::fromLocal8Bit(process.readAll());
    if (!finished) {
        process.kill();
        process.waitForFinished();
        output->append(QStringLiteral("\n(the run as the ordinary user did not finish)"));
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QString currentTestFunction()
{
    QString function = QString::fromLatin1(QTest::currentTestFunction());
    if (QTest::currentDataTag())
        function += QLatin1Char(':') + QString::fromLatin1(QTest::currentDataTag());
    return function;
}

} // namespace OrdinaryUser
