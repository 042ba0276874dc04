#include "OrdinaryUser.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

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

} // namespace

namespace OrdinaryUser {

bool isCurrent() { return ::geteuid() != 0; }

bool runTestFunction(const QString &testFunction, QString *output)
{
    output->clear();
    // The test program may lie below a directory the ordinary user cannot enter: it runs from a
    // copy in a directory of that user's own.
    QTemporaryDir place(QDir::tempPath() + QStringLiteral("/vm-ordinary-user-XXXXXX"));
    const QString program = place.path() + QStringLiteral("/") + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const QString temporary = place.path() + QStringLiteral("/tmp");
    if (!place.isValid() || !QFile::copy(QCoreApplication::applicationFilePath(), program)
        || !QDir().mkdir(temporary) || !giveToOrdinaryUser(place.path()) || !giveToOrdinaryUser(program)
        || !giveToOrdinaryUser(temporary)) {
        *output = QStringLiteral("cannot prepare the ordinary user's copy of the test program");
        return false;
    }
    QFile::setPermissions(place.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                            | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), temporary);
    environment.insert(QStringLiteral("HOME"), temporary);
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    if (!copyLeakSuppressions(&environment, place.path())) {
        *output = QStringLiteral("cannot copy the leak checker's suppressions for the ordinary user");
        return false;
    }
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(temporary);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("setpriv"),
                  {QStringLiteral("--reuid=%1").arg(ordinaryUserId), QStringLiteral("--regid=%1").arg(ordinaryUserId),
                   QStringLiteral("--clear-groups"), program, testFunction});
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

} // namespace OrdinaryUser
