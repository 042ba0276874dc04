/*
 * Tests how PatchUtils stores the current directory in a cache file and later returns to it. Each
 * test moves the process into a scratch directory, writes or plants the cache file, then checks
 * the returned bool, the file's raw bytes and the resulting current directory. The current
 * directory and XDG_CACHE_HOME belong to the whole process, so init() saves both and cleanup()
 * puts them back around each test and data row.
 */
#include "CacheFile.h"
#include "OrdinaryUser.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

// A file that cannot be opened gives the same empty result as an empty file.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Creates the parent directories first. A failure aborts the run, since QVERIFY in a helper would
// only leave the helper and let the test go on.
void writeRaw(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
}

} // namespace

class TestCacheFile : public QObject
{
    Q_OBJECT
private:
    QString m_startDir;
    QByteArray m_cacheHome;
    // Created by init() and deleted by cleanup(), which takes the directory tree with it.
    QTemporaryDir *m_scratch = nullptr;

    QString scratch(const QString &relative)
    {
        const QString path = m_scratch->path() + QLatin1Char('/') + relative;
        QDir().mkpath(path);
        // QDir::currentPath() reports symbolic links resolved, so the comparisons need the
        // canonical form. It is empty for a missing path, hence mkpath first.
        return QDir(path).canonicalPath();
    }

private slots:
    void init()
    {
        m_startDir = QDir::currentPath();
        m_cacheHome = qgetenv("XDG_CACHE_HOME");
        m_scratch = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/vm-cache-test-XXXXXX"));
        QVERIFY(m_scratch->isValid());
        PatchUtils::removeCacheFile();
    }

    void cleanup()
    {
        // Leave the scratch tree before it is deleted, and restore the variable before
        // removeCacheFile() works out its path.
        QDir::setCurrent(m_startDir);
        qputenv("XDG_CACHE_HOME", m_cacheHome);
        PatchUtils::removeCacheFile();
        delete m_scratch;
        m_scratch = nullptr;
    }

    void fileLivesInTheUsersCacheDirectory()
    {
        QCOMPARE(PatchUtils::cacheFilePath(), QString::fromLocal8Bit(m_cacheHome) + QStringLiteral("/vorbixmanager/vorbixmanager.cache"));
        QVERIFY(!PatchUtils::cacheFilePath().startsWith(QDir::tempPath() + QStringLiteral("/vorbixmanager")));
    }

    void roundTripsNonAsciiDirectory()
    {
        // In UTF-8, ü takes two bytes and the euro sign and each Chinese character three; Latin-1
        // could hold only the ü.
        const QString directory = scratch(QStringLiteral("K\u00fcbel \u20ac/\u6f22\u5b57"));
        QVERIFY(QDir::setCurrent(directory));
        QVERIFY(PatchUtils::writeCacheFile());
        // The bare directory as UTF-8, without a line end.
        QCOMPARE(readAll(PatchUtils::cacheFilePath()), directory.toUtf8());

        // Without moving away first, the last check would pass even if reading changed nothing.
        QVERIFY(QDir::setCurrent(m_startDir));
        QVERIFY(PatchUtils::readCacheFile());
        QCOMPARE(QDir::currentPath(), directory);
    }

    void writingTwiceKeepsOnlyTheSecondDirectory()
    {
        // The first name has 34 characters and the second one, so overwriting without truncation
        // would leave 33 stale bytes at the end.
        const QString first = scratch(QStringLiteral("a-much-longer-first-directory-name"));
        const QString second = scratch(QStringLiteral("b"));
        QVERIFY(QDir::setCurrent(first));
        QVERIFY(PatchUtils::writeCacheFile());
        QVERIFY(QDir::setCurrent(second));
        QVERIFY(PatchUtils::writeCacheFile());
        QCOMPARE(readAll(PatchUtils::cacheFilePath()), second.toUtf8());
    }

    void reading_data()
    {
        QTest::addColumn<QString>("content"); // "@" stands for the existing target directory
        QTest::addColumn<bool>("changes");
        QTest::newRow("no file") << QString() << false;
        QTest::newRow("empty file") << QStringLiteral("") << false;
        QTest::newRow("directory gone") << QStringLiteral("@/removed") << false;
        // Expecting false means that the line feed counts as part of the name, and no such
        // directory exists.
        QTest::newRow("ends with a line feed") << QStringLiteral("@\n") << false;
        QTest::newRow("second line ignored, first fails") << QStringLiteral("@\n@") << false;
        QTest::newRow("bytes after NUL ignored") << QStringLiteral("@") + QChar(0) + QStringLiteral("junk\n") << true;
        QTest::newRow("plain directory") << QStringLiteral("@") << true;
    }

    void reading()
    {
        QFETCH(QString, content);
        QFETCH(bool, changes);
        const QString target = scratch(QStringLiteral("target-\u00e9"));
        // Only a null QString means no file; an empty one is not null and still gets written.
        if (!content.isNull()) {
            content.replace(QLatin1Char('@'), target);
            writeRaw(PatchUtils::cacheFilePath(), content.toUtf8());
        }
        // Differs from the target, so the final directory shows whether the read moved the
        // process.
        const QString before = scratch(QStringLiteral("start"));
        QVERIFY(QDir::setCurrent(before));
        QCOMPARE(PatchUtils::readCacheFile(), changes);
        QCOMPARE(QDir::currentPath(), changes ? target : before);
    }

    void failedWritesReportFalse_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::newRow("cache home is a file") << "file";
        QTest::newRow("cache file is a directory") << "directory";
        QTest::newRow("cache directory read-only") << "readonly";
    }

    void failedWritesReportFalse()
    {
        QFETCH(QString, obstacle);
        // Permissions do not restrict root: the read-only directory is tried as an ordinary user.
        if (obstacle == QLatin1String("readonly"))
            RUN_AS_ORDINARY_USER();
        const QString cacheHome = m_scratch->path() + QStringLiteral("/cache");
        // Must come before the cacheFilePath() calls below, which are to lead into the scratch
        // tree.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheHome));
        const QString cacheDir = cacheHome + QStringLiteral("/vorbixmanager");
        QByteArray previous;
        if (obstacle == QLatin1String("file")) {
            writeRaw(cacheHome, "not a directory");
        } else if (obstacle == QLatin1String("directory")) {
            QVERIFY(QDir().mkpath(PatchUtils::cacheFilePath()));
        } else {
            previous = "/previous/container";
            writeRaw(PatchUtils::cacheFilePath(), previous);
            // Mode 0500 bars new entries in the directory but leaves the old file itself writable.
            // The expected failure therefore rests on the write needing a new entry, not
            // overwriting in place.
            QVERIFY(QFile::setPermissions(cacheDir, QFile::ReadOwner | QFile::ExeOwner));
        }
        QVERIFY(QDir::setCurrent(scratch(QStringLiteral("somewhere"))));
        const bool written = PatchUtils::writeCacheFile();
        // Restored before any check can return early, as an ordinary user could not delete the
        // scratch tree otherwise. The result is ignored because the directory does not exist in
        // the "file" case.
        QFile::setPermissions(cacheDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(!written);
        if (obstacle == QLatin1String("readonly"))
            QCOMPARE(readAll(PatchUtils::cacheFilePath()), previous);
    }

    void removing()
    {
        QVERIFY(PatchUtils::writeCacheFile());
        QVERIFY(QFile::exists(PatchUtils::cacheFilePath()));
        QVERIFY(PatchUtils::removeCacheFile());
        QVERIFY(!QFile::exists(PatchUtils::cacheFilePath()));
        // Removing a missing file reports false, which is why init() and cleanup() ignore the
        // result.
        QVERIFY(!PatchUtils::removeCacheFile());
        QVERIFY(!PatchUtils::readCacheFile());
    }
};

VM_TEST_GUILESS_MAIN(TestCacheFile)
#include "tst_cachefile.moc"
