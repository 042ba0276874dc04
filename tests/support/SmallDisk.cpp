/*
 * Runs a test function again in a copy of the test program, started through unshare with a tmpfs
 * of limited size as its temporary directory. The environment variable given to the copy makes
 * isCurrent() true there, so the copy runs the test body instead of starting a further copy.
 * Inside it, fillLeaving and removeFiller use up and give back the room through one file at a
 * fixed path.
 */
#include "SmallDisk.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/statvfs.h>
#include <unistd.h>

namespace {

const char *const smallDiskVariable = "VM_SMALL_DISK";

QString fillerPath() { return QDir::temp().filePath(QStringLiteral("filler")); }

} // namespace

namespace SmallDisk {

bool isCurrent() { return qEnvironmentVariableIsSet(smallDiskVariable); }

bool runTestFunction(const QString &testFunction, int megabytes, QString *output, bool *unavailable)
{
    output->clear();
    *unavailable = false;
    if (::geteuid() != 0) {
        *unavailable = true;
        *output = QStringLiteral("a small disk of its own needs root (a tmpfs in a mount namespace)");
        return false;
    }
    QTemporaryDir mountPoint;
    if (!mountPoint.isValid()) {
        *output = QStringLiteral("cannot make the small disk's mount point");
        return false;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // TMPDIR decides what QDir::temp() gives in the copy, so the filler file lands on the tmpfs.
    environment.insert(QStringLiteral("TMPDIR"), mountPoint.path());
    environment.insert(QString::fromLatin1(smallDiskVariable), mountPoint.path());
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The mount lives only in the new namespace and goes with its last process; the script tells
    // a refused mount (exit 97) from a failed test.
    const QString script = QStringLiteral("mount -t tmpfs -o size=%1m,mode=0755 vm-small-disk \"$1\" || exit 97; "
                                          "shift; cd \"$1\" && shift && exec \"$@\"")
                               .arg(megabytes);
    // The second "sh" becomes $0. The first mount point is the target of mount and is shifted
    // away, the second is the folder for cd, and the rest is the command for exec. The cd must
    // follow the mount, or the working directory would be the folder beneath the tmpfs.
    process.start(QStringLiteral("unshare"),
                  {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"), QStringLiteral("sh"),
                   QStringLiteral("-c"), script, QStringLiteral("sh"), mountPoint.path(), mountPoint.path(),
                   QCoreApplication::applicationFilePath(), testFunction});
    if (!process.waitForStarted()) {
        *unavailable = true;
        *output = QStringLiteral("unshare cannot be started: no small disk here");
        return false;
    }
    const bool finished = process.waitForFinished(300000);
    *output = QString::fromLocal8Bit(process.readAll());
    if (!finished) {
        // unshare and the shell each replace themselves through exec, so this reaches the test
        // program itself once it runs.
        process.kill();
        process.waitForFinished();
        output->append(QStringLiteral("\n(the run on the small disk did not finish)"));
        return false;
    }
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 97) {
        *unavailable = true;
        output->prepend(QStringLiteral("no tmpfs can be mounted here: "));
        return false;
    }
    // unshare refuses a mount namespace of its own (in a chroot, whose root is no mount point,
    // the mounts cannot be made private): no small disk here either.
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() != 0
        && output->startsWith(QLatin1String("unshare:"))) {
        *unavailable = true;
        output->prepend(QStringLiteral("no mount namespace of its own here: "));
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

qint64 freeBytes(const QString &path)
{
    struct statvfs info;
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // f_bavail counts units of f_frsize: 256 units of 4096 bytes give 1048576. Both are widened
    // before the product so that it cannot overflow a narrower type.
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

void fillLeaving(const QString &path, qint64 leave)
{
    QFile filler(fillerPath());
    QVERIFY(filler.open(QIODevice::WriteOnly));
    // Big blocks go first for speed, single bytes then take the rest. With 204800 bytes free in
    // pages of 4096 and leave at 4096, three big blocks leave 8192, and one more byte takes a page
    // and leaves 4096.
    for (qint64 block : {qint64(65536), qint64(1)}) {
        const QByteArray data(int(block), 'f');
        // Without the flush the data could sit in QFile's buffer and freeBytes would not see it.
        while (freeBytes(path) >= leave + block && filler.write(data) == block && filler.flush()) {
        }
    }
    // The loops also stop at a failed write or a failed statvfs, where freeBytes gives -1, so the
    // result is measured once more.
    const qint64 room = freeBytes(path);
    QVERIFY2(room >= 0 && room <= leave, qPrintable(QString::number(room)));
}

bool removeFiller() { return QFile::remove(fillerPath()); }

} // namespace SmallDisk
