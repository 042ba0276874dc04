#include "ContainerFixture.h"
#include "FileSizeLimit.h"
#include "GitHolders.h"
#include "RepositoryContext.h"
#include "TestEnvironment.h"

#include <git2.h>

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <signal.h>

#include <cerrno>

namespace {

const QString usage = QStringLiteral("\nvorbixmanager cp SRC DST COMMIT\n");
const QString sourceTagger = QStringLiteral("Ann Other <ann@example.org> 1234567890 +0530");
const QString sourceMessage = QStringLiteral("Source message \u00e4\nsecond line\n");

QString longTagName()
{
    return QString(120, QLatin1Char('s')) + QLatin1Char('/') + QString(120, QLatin1Char('r'))
        + QLatin1Char('/') + QString(120, QLatin1Char('c'));
}

QByteArray tagObject(const QString &commit, const QString &name, const QString &taggerLine, const QString &message)
{
    QString text = QStringLiteral("object %1\ntype commit\ntag %2\n").arg(commit, name);
    if (!taggerLine.isNull())
        text += QStringLiteral("tagger ") + taggerLine + QLatin1Char('\n');
    if (!message.isNull())
        text += QLatin1Char('\n') + message;
    return text.toUtf8();
}

// libgit2's own text for a COMMIT argument it cannot parse.
QString oidParseError(const QByteArray &text)
{
    git_oid id;
    if (git_oid_fromstr(&id, text.constData()) == 0)
        return QString();
    return gitLastErrorText();
}

struct Run {
    int exitCode = -1000; // stays when the program did not end normally (a signal ended it)
    QString standardError;
};

// A process whose program starts with the file-size signal (SIGXFSZ) at the system's default,
// as a shell that set a file-size limit starts it, or else with the test's own setting.
class ProgramProcess : public QProcess
{
public:
    explicit ProgramProcess(bool fileSizeSignalAtDefault) : m_fileSizeSignalAtDefault(fileSizeSignalAtDefault) {}

protected:
    void setupChildProcess() override
    {
        if (m_fileSizeSignalAtDefault)
            ::signal(SIGXFSZ, SIG_DFL);
    }

private:
    bool m_fileSizeSignalAtDefault;
};

// Runs the program without any display, the way a script on a headless machine would.
Run runProgram(const QStringList &arguments, const QString &workingDirectory,
               const QProcessEnvironment &extra = QProcessEnvironment(), bool fileSizeSignalAtDefault = false)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(extra);
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    ProgramProcess process(fileSizeSignalAtDefault);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(workingDirectory);
    process.start(TestEnvironment::programPath(), arguments);
    process.closeWriteChannel();
    Run run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    if (process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    run.standardError = QString::fromUtf8(process.readAllStandardError());
    return run;
}

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT
private:
    ContainerFixture *m_container = nullptr;
    QString m_target; // the commit every copy goes to
    QString m_other;  // the commit the source tags point at

private slots:
    void initTestCase()
    {
        git_libgit2_init();
        QVERIFY2(QFile::exists(TestEnvironment::programPath()), "VM_PROGRAM must name the built program");

        // The container: "1.0" on the target commit, "2.0", the annotated source "src" with a
        // tagger of its own on 2.0's commit, and tags the copy must handle or refuse.
        m_container = new ContainerFixture;
        m_container->writeFile(QStringLiteral("a.txt"), "one");
        m_target = m_container->commitVersion(QStringLiteral("1.0"));
        m_container->writeFile(QStringLiteral("a.txt"), "two");
        m_other = m_container->commitVersion(QStringLiteral("2.0"));
        m_container->writeRawTag(QStringLiteral("src"), tagObject(m_other, QStringLiteral("src"), sourceTagger, sourceMessage));
        m_container->writeRawTag(longTagName(), tagObject(m_other, longTagName(), sourceTagger, sourceMessage));
        m_container->writeRawTag(QStringLiteral("notagger"), tagObject(m_other, QStringLiteral("notagger"), QString(), sourceMessage));
        m_container->writeRawTag(QStringLiteral("nomsg"), tagObject(m_other, QStringLiteral("nomsg"), sourceTagger, QString()));
        m_container->tagLightweight(QStringLiteral("light"));
    }

    void cleanupTestCase()
    {
        delete m_container;
        git_libgit2_shutdown();
    }

    void copy_data()
    {
        // Arguments use placeholders: {target} the target commit, {long} a name of over 300
        // characters. The expected text may hold {reason}: libgit2's message, one line.
        QTest::addColumn<bool>("inContainer");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("standardError");
        QTest::addColumn<QString>("createdTag"); // tag expected on {target} with src's tagger

        const QString notHex = QStringLiteral("0123456789g123456789012345678901234567890");
        const QString short39 = QStringLiteral("012345678901234567890123456789012345678");
        const QString formatLike = QStringLiteral("%s%n%s%s%n0123456789012345678901234567890123456789");
        const QString absent = QStringLiteral("0123456789abcdef0123456789abcdef01234567");

        QTest::newRow("one argument") << true << QStringList{"x"} << 1 << usage << QString();
        QTest::newRow("cp alone") << true << QStringList{"cp"} << 1 << usage << QString();
        QTest::newRow("cp with three") << true << QStringList{"cp", "src", "dst"} << 1 << usage << QString();
        QTest::newRow("cp with five") << true << QStringList{"cp", "src", "dst", "{target}", "x"} << 1 << usage << QString();
        QTest::newRow("CP") << true << QStringList{"CP", "src", "dst", "{target}"} << 1 << usage << QString();
        QTest::newRow("wrong arguments outside a repository") << false << QStringList{"list"} << 1 << usage << QString();
        QTest::newRow("39 digits") << true << QStringList{"cp", "src", "dst", short39} << 1
                                   << QStringLiteral("\n%1 is not a valid version hash (%2)\n").arg(short39, oidParseError(short39.toLatin1()))
                                   << QString();
        QTest::newRow("non-hex digit") << true << QStringList{"cp", "src", "dst", notHex} << 1
                                       << QStringLiteral("\n%1 is not a valid version hash (%2)\n").arg(notHex, oidParseError(notHex.toLatin1()))
                                       << QString();
        QTest::newRow("format directives") << true << QStringList{"cp", "src", "dst", formatLike} << 1
                                           << QStringLiteral("\n%1 is not a valid version hash (%2)\n").arg(formatLike, oidParseError(formatLike.toLatin1()))
                                           << QString();
        QTest::newRow("outside a repository") << false << QStringList{"cp", "src", "dst", absent} << 253
                                              << QStringLiteral("\nCould not open repository \n") << QString();
        QTest::newRow("missing source") << true << QStringList{"cp", "missing", "dst", "{target}"} << 255
                                        << QStringLiteral("\nCould not cp Tag ({reason})\n") << QString();
        QTest::newRow("lightweight source") << true << QStringList{"cp", "light", "dst", "{target}"} << 254
                                            << QStringLiteral("\n Invalid Tag\n") << QString();
        QTest::newRow("unknown commit") << true << QStringList{"cp", "src", "dst", absent} << 255
                                        << QStringLiteral("\nCould not cp Tag ({reason})\n") << QString();
        QTest::newRow("source without tagger") << true << QStringList{"cp", "notagger", "dst", "{target}"} << 255
                                               << QStringLiteral("\nCould not cp Tag (the source tag has no tagger)\n") << QString();
        QTest::newRow("invalid destination name") << true << QStringList{"cp", "src", "bad..name", "{target}"} << 255
                                                  << QStringLiteral("\nCould not cp Tag ({reason})\n") << QString();
        QTest::newRow("destination HEAD") << true << QStringList{"cp", "src", "HEAD", "{target}"} << 255
                                          << QStringLiteral("\nCould not cp Tag (\"HEAD\" is no valid version name (git keeps "
                                                            "\"HEAD\" for the checked-out version))\n")
                                          << QString();
        QTest::newRow("destination with a leading dash") << true << QStringList{"cp", "src", "-v2", "{target}"} << 255
                                                         << QStringLiteral("\nCould not cp Tag ({reason})\n") << QString();
        QTest::newRow("destination head in small letters") << true << QStringList{"cp", "src", "head", "{target}"} << 0
                                                           << QString() << "head";
        QTest::newRow("source without message") << true << QStringList{"cp", "nomsg", "copy", "{target}"} << 0 << QString() << "copy";
        QTest::newRow("new destination") << true << QStringList{"cp", "src", "copy", "{target}"} << 0 << QString() << "copy";
        QTest::newRow("hash in capitals, extra characters") << true << QStringList{"cp", "src", "copy", "{TARGET}+extra"} << 0
                                                            << QString() << "copy";
        QTest::newRow("replaces existing tag") << true << QStringList{"cp", "src", "2.0", "{target}"} << 0 << QString() << "2.0";
        QTest::newRow("moves the source itself") << true << QStringList{"cp", "src", "src", "{target}"} << 0 << QString() << "src";
        QTest::newRow("long source name") << true << QStringList{"cp", "{long}", "copy", "{target}"} << 0 << QString() << "copy";
    }

    void copy()
    {
        QFETCH(bool, inContainer);
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, standardError);
        QFETCH(QString, createdTag);

        // Every row works on its own copy of the container built once in initTestCase.
        QTemporaryDir copy(QDir::tempPath() + QStringLiteral("/vm-cp-XXXXXX"));
        QVERIFY(copy.isValid());
        int copied = -1;
        runProcess(QStringLiteral("cp"), {QStringLiteral("-a"), m_container->path() + QStringLiteral("/."), copy.path()},
                   QDir::tempPath(), &copied);
        QCOMPARE(copied, 0);
        const auto git = [&copy](const QStringList &gitArguments) {
            int code = -1;
            const QString output = runProcess(QStringLiteral("git"), gitArguments, copy.path(), &code);
            if (code != 0)
                qWarning("git %s failed", qPrintable(gitArguments.join(QLatin1Char(' '))));
            return output;
        };
        const QString tagsBefore = git({QStringLiteral("show-ref"), QStringLiteral("--tags")});

        QTemporaryDir outside(QDir::tempPath() + QStringLiteral("/vm-outside-XXXXXX"));
        QVERIFY(outside.isValid());
        for (QString &argument : arguments) {
            argument.replace(QStringLiteral("{target}"), m_target);
            argument.replace(QStringLiteral("{TARGET}"), m_target.toUpper());
            argument.replace(QStringLiteral("{long}"), longTagName());
        }

        const QString source = arguments.value(1);
        const Run run = runProgram(arguments, inContainer ? copy.path() : outside.path());
        QCOMPARE(run.exitCode, exitCode);
        const int reasonAt = standardError.indexOf(QStringLiteral("{reason}"));
        if (reasonAt < 0) {
            QCOMPARE(run.standardError, standardError);
        } else {
            const QString lead = standardError.left(reasonAt);
            const QString tail = standardError.mid(reasonAt + 8);
            QVERIFY2(run.standardError.startsWith(lead) && run.standardError.endsWith(tail), qPrintable(run.standardError));
            const QString reason = run.standardError.mid(lead.size(), run.standardError.size() - lead.size() - tail.size());
            QVERIFY2(!reason.isEmpty() && !reason.contains(QLatin1Char('\n')), qPrintable(run.standardError));
        }

        if (createdTag.isEmpty()) {
            // A refused copy changes no tag.
            QCOMPARE(git({QStringLiteral("show-ref"), QStringLiteral("--tags")}), tagsBefore);
            return;
        }
        const QString written = git({QStringLiteral("cat-file"), QStringLiteral("-p"), QStringLiteral("refs/tags/") + createdTag});
        // A source without a message gives a copy with an empty one.
        const QString message = source == QLatin1String("nomsg") ? QStringLiteral("") : sourceMessage;
        QCOMPARE(written, QString::fromUtf8(tagObject(m_target, createdTag, sourceTagger, message)));
        QCOMPARE(git({QStringLiteral("cat-file"), QStringLiteral("-t"), QStringLiteral("refs/tags/") + createdTag}).trimmed(),
                 QStringLiteral("tag"));
        if (createdTag != QLatin1String("src")) // the source stays where it was unless it was moved
            QCOMPARE(git({QStringLiteral("rev-parse"), QStringLiteral("refs/tags/src^{commit}")}).trimmed(), m_other);
    }

    // The copy takes the same instance lock as the window: while another instance has the
    // container open it is refused and changes nothing; once the container is closed it runs.
    void refusedWhileOpenElsewhere()
    {
        RepositoryContext holder;
        QString refusal;
        QCOMPARE(openContainer(&holder, QFile::encodeName(m_container->path()).constData(), &refusal), 0);
        const QString container = QDir::cleanPath(QString::fromUtf8(git_repository_workdir(holder.repo)));
        const QString tagsBefore = m_container->git({QStringLiteral("show-ref"), QStringLiteral("--tags")});
        const QStringList arguments = {QStringLiteral("cp"), QStringLiteral("src"), QStringLiteral("held"), m_target};

        const Run refused = runProgram(arguments, m_container->path());
        QCOMPARE(refused.exitCode, int(GIT_ELOCKED) & 0xff);
        QCOMPARE(refused.standardError,
                 QStringLiteral("\nCould not open repository (Container %1 is in use by another instance of the program)\n")
                     .arg(container));
        QCOMPARE(m_container->git({QStringLiteral("show-ref"), QStringLiteral("--tags")}), tagsBefore);

        closeContainer(&holder);
        const Run run = runProgram(arguments, m_container->path());
        QCOMPARE(run.exitCode, 0);
        QVERIFY(!m_container->refId(QStringLiteral("refs/tags/held")).isEmpty());
    }

    // A copy that cannot store its tag object (the disk is full) names the system's reason after
    // libgit2's text, which alone does not say why, and changes no tag. Under a file-size limit
    // set by a shell ("ulimit -f"), which leaves the signal for a write beyond it at the
    // system's default, the program does not die by that signal: the write fails the same way.
    void copyOnAFullDiskNamesTheReason_data()
    {
        QTest::addColumn<bool>("signalAtDefault");
        QTest::newRow("file-size signal ignored") << false;
        QTest::newRow("file-size signal at its default") << true;
    }
    void copyOnAFullDiskNamesTheReason()
    {
        QFETCH(bool, signalAtDefault);
        // A container's first opening writes its line-ending setting: that happens here, before
        // the disk is full, so that the copy's own write is the one that fails.
        RepositoryContext opened;
        QCOMPARE(openRepository(&opened, QFile::encodeName(m_container->path()).constData()), 0);
        closeRepository(&opened);
        const QString tagsBefore = m_container->git({QStringLiteral("show-ref"), QStringLiteral("--tags")});
        Run run;
        {
            // libgit2 itself leaks a few bytes on this failure path (in the tag's object write);
            // the sanitizer build's leak check of the child is off for it.
            QProcessEnvironment noLeakCheck;
            const QString sanitizer = qEnvironmentVariable("ASAN_OPTIONS");
            noLeakCheck.insert(QStringLiteral("ASAN_OPTIONS"),
                               sanitizer.isEmpty() ? QStringLiteral("detect_leaks=0") : sanitizer + QStringLiteral(":detect_leaks=0"));
            FileSizeLimit fullDisk(0); // inherited by the program
            run = runProgram({QStringLiteral("cp"), QStringLiteral("src"), QStringLiteral("full"), m_target},
                             m_container->path(), noLeakCheck, signalAtDefault);
        }
        QCOMPARE(run.exitCode, 255);
        QVERIFY2(run.standardError.startsWith(QStringLiteral("\nCould not cp Tag (")), qPrintable(run.standardError));
        QVERIFY2(run.standardError.endsWith(QStringLiteral(": %1)\n").arg(qt_error_string(EFBIG))),
                 qPrintable(run.standardError));
        QCOMPARE(m_container->git({QStringLiteral("show-ref"), QStringLiteral("--tags")}), tagsBefore);
    }
};

VM_TEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
