// What the package writer puts into the file, byte by byte, checked against git's own view of
// the two versions; and what it leaves behind when it fails.
#include "ContainerFixture.h"
#include "FileSizeLimit.h"
#include "PackageImage.h"
#include "PackageWorkerRig.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QTemporaryDir>

#include <cerrno>

using namespace PackageOffsets;

namespace {

// Turns the 40 hex digits git prints into the 20 raw bytes that an id takes up in the package.
QByteArray rawId(const QString &hex) { return QByteArray::fromHex(hex.toLatin1()); }

// Returns an empty array when the file cannot be opened, so a missing file and an empty one look
// the same; a caller that has to tell them apart must ask for the file's existence.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A short write ends the whole program through qFatal, because a test that went on with a
// half-written file would be checking some other case.
void overwriteFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
}

// One expected row of the entry table. The status is the number the package stores: 1 for added, 2
// for deleted, 3 for modified. The side that does not exist has mode 0 and an id of 40 zeros.
struct ExpectedEntry {
    quint32 status;
    quint32 oldMode;
    quint32 newMode;
    QString oldId;
    QString newId;
    QByteArray path;
};

// git diff-tree's view of A..B as libgit2 reports it: a change of type is a removal followed by
// an addition of the same path.
QList<ExpectedEntry> expectedEntries(const ContainerFixture &c, const QString &from, const QString &to)
{
    QList<ExpectedEntry> entries;
    const QString zero(40, QLatin1Char('0'));
    // Each option keeps the list comparable with the package: quotepath=off leaves non-ASCII paths
    // unescaped, -r lists files instead of changed folders, and --no-renames keeps a moved file as
    // a removal and an addition.
    const QStringList lines = c.git({"-c", "core.quotepath=off", "diff-tree", "-r", "--no-renames", from, to})
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        // A line reads ":100644 100755 oldid newid M", a tab and the path. Dropping the colon and
        // splitting at the tab first keeps paths with blanks whole; the part before the tab then
        // gives five fields.
        const QStringList parts = line.mid(1).split(QLatin1Char('\t'));
        const QStringList fields = parts[0].split(QLatin1Char(' '));
        // Modes are printed in octal: "100644" becomes 33188, the number stored in the package.
        const quint32 oldMode = fields[0].toUInt(nullptr, 8);
        const quint32 newMode = fields[1].toUInt(nullptr, 8);
        const QByteArray path = parts[1].toUtf8();
        const QString kind = fields[4];
        if (kind == QLatin1String("T")) {
            // The removal must come first, since the entries are later compared by position. Each
            // half has zeros on the side it lacks.
            entries << ExpectedEntry{2, oldMode, 0, fields[2], zero, path};
            entries << ExpectedEntry{1, 0, newMode, zero, fields[3], path};
        } else {
            // Only A and D are told apart; any other letter that gets here counts as modified,
            // which includes a change of the mode alone.
            const quint32 status = kind == QLatin1String("A") ? 1 : kind == QLatin1String("D") ? 2 : 3;
            entries << ExpectedEntry{status, oldMode, newMode, fields[2], fields[3], path};
        }
    }
    return entries;
}

// Checks the half-open range from..to, so (104, 168) covers bytes 104 to 167. The range must lie
// inside the array, because at() does not accept an index past the end.
bool zeroBytes(const QByteArray &bytes, int from, int to)
{
    for (int i = from; i < to; ++i) {
        if (bytes.at(i) != 0)
            return false;
    }
    return true;
}

// A loose object whose header claims `claimedSize` bytes of blob content but holds only a few:
// a writer that inflated it before looking at the size would fail differently.
QString plantOversizedBlob(const ContainerFixture &c, const QString &id, qint64 claimedSize)
{
    const QByteArray object = "blob " + QByteArray::number(claimedSize) + '\0' + "tiny";
    // The four bytes cut off are qCompress's own length field; what remains is a plain zlib
    // stream, the form in which git keeps loose objects.
    const QByteArray zlib = qCompress(object).mid(4); // qCompress prefixes the length
    // Loose objects live in a folder named after the first two hex digits, in a file named after
    // the other 38. The id is freely chosen and is not the hash of the content.
    const QString dir = c.filePath(".git/objects/" + id.left(2));
    QDir().mkpath(dir);
    QFile file(dir + "/" + id.mid(2));
    if (!file.open(QIODevice::WriteOnly) || file.write(zlib) != zlib.size())
        qFatal("cannot plant object");
    return id;
}

} // namespace

// The tests that use m_out share one folder, so each package written there needs a file name of
// its own. Tests that check what is left in a folder create a separate one.
class TestPatchWriter : public QObject
{
    Q_OBJECT

    QTemporaryDir m_out;

private slots:
    // Builds one change of each kind and compares every field with git's answer. The diff has
    // seven lines but eight entries, because "kind" changes its type: three added (kind,
    // new/big.bin, new/empty), three deleted (both files in gone, kind) and two modified
    // (change.txt, mode.sh). keep.txt is unchanged and must not appear.
    void layoutMatchesGit()
    {
        ContainerFixture c;
        c.writeFile("keep.txt", "same\n");
        c.writeFile("change.txt", "before\n");
        c.writeFile("gone/one.txt", "1\n");
        c.writeFile("gone/two.txt", "2\n");
        c.writeFile("kind", "regular\n");
        c.writeFile("mode.sh", "echo\n");
        c.commitVersion("A");
        c.writeFile("change.txt", "after, and longer\n");
        c.removePath("gone");
        c.removePath("kind");
        // Git stores a link as a blob holding its target, so this entry's content is the 8 bytes
        // "keep.txt".
        c.makeLink("kind", "keep.txt");
        // The content stays the same and only the executable bit changes: an entry whose old and
        // new ids are equal but which still carries its content.
        c.writeFile("mode.sh", "echo\n", true);
        c.writeFile("new/empty", QByteArray());
        c.writeFile("new/big.bin", QByteArray(100000, 'x'));
        c.commitVersion("Version-B", "message of B");

        const QString out = m_out.path() + "/layout.mgr";
        PackageWorkerRig rig(c.path());
        QCOMPARE(rig.create(payloadFor(c, "A", "Version-B", out)), 10);
        const QByteArray file = readAll(out);
        PackageImage image;
        QVERIFY(PackageImage::parse(file, &image));

        QCOMPARE(file.size() % 8, 0);
        QCOMPARE(PackageImage::get(file, Checksum, 8), PackageImage::checksumOf(file));
        QCOMPARE(PackageImage::get(file, FormatVersion, 4), quint64(1));
        QCOMPARE(file.mid(FromTreeId, 20), rawId(c.treeOf("A")));
        QCOMPARE(file.mid(ToTreeId, 20), rawId(c.treeOf("Version-B")));
        // The fixed header is 168 bytes long; its tail from byte 104 must be zero, and the tag
        // name follows directly after it.
        QVERIFY(zeroBytes(file, 104, 168));
        QCOMPARE(PackageImage::get(file, TagNameOffset, 4), quint64(168));
        QCOMPARE(image.tagName, QByteArray("Version-B"));
        QVERIFY(image.hasMessage);
        QCOMPARE(PackageImage::get(file, TagMessageOffset, 4), quint64(168 + 9));
        QCOMPARE(image.tagMessage, QByteArray("message of B\n"));
        // The texts are packed without terminators or alignment: 9 bytes of tag name and 13 of
        // message, including the newline git adds, put the entry table at byte 190.
        const quint64 entryTable = 168 + 9 + 13;
        QCOMPARE(PackageImage::get(file, EntryTableOffset, 4), entryTable);

        const QList<ExpectedEntry> expected = expectedEntries(c, "A", "Version-B");
        QCOMPARE(image.entries.size(), expected.size());
        QCOMPARE(PackageImage::get(file, EntryCount, 4), quint64(expected.size()));
        // Entries are 216 bytes each, so eight of them put the path table at 190 + 1728 = 1918.
        QCOMPARE(PackageImage::get(file, PathTableOffset, 4), entryTable + 216 * quint64(expected.size()));
        // Running sums of what came before. Offsets in an entry count from the start of the path
        // or content area, not of the file, so the first path is at 0 and the second, after
        // "change.txt", at 10.
        quint64 pathOffset = 0;
        quint64 contentOffset = 0;
        quint64 largest = 0;
        // Indexed by status, so slot 0 stays unused.
        quint32 counts[4] = {};
        for (int i = 0; i < expected.size(); ++i) {
            const ExpectedEntry &want = expected[i];
            const QByteArray &entry = image.entries[i];
            QCOMPARE(image.paths[i], want.path);
            QCOMPARE(PackageImage::get(entry, PathOffset, 8), pathOffset);
            QCOMPARE(PackageImage::get(entry, PathLength, 8), quint64(want.path.size()));
            QCOMPARE(PackageImage::get(entry, Status, 4), quint64(want.status));
            QCOMPARE(entry.mid(OldId, 20), rawId(want.oldId));
            QCOMPARE(entry.mid(NewId, 20), rawId(want.newId));
            // Two bytes are enough for a mode: even a link's octal 120000 is 40960.
            QCOMPARE(PackageImage::get(entry, OldMode, 2), quint64(want.oldMode));
            QCOMPARE(PackageImage::get(entry, NewMode, 2), quint64(want.newMode));
            QVERIFY(zeroBytes(entry, 44, 48) && zeroBytes(entry, 68, 80) && zeroBytes(entry, 116, 128));
            QVERIFY(zeroBytes(entry, 208, 216));
            ++counts[want.status];
            if (want.status == 2) {
                // A deletion has no content. Its offset is 0 and not the running sum, its index
                // part is zero to the end of the entry, and it does not move contentOffset on.
                QCOMPARE(PackageImage::get(entry, EntryContentOffset, 8), quint64(0));
                QCOMPARE(PackageImage::get(entry, ContentSize, 8), quint64(0));
                QVERIFY(zeroBytes(entry, 144, 216));
            } else {
                const QByteArray content = c.git({"cat-file", "blob", want.newId}).toUtf8(); // all text here
                QCOMPARE(image.contents[i], content);
                QCOMPARE(PackageImage::get(entry, EntryContentOffset, 8), contentOffset);
                QCOMPARE(PackageImage::get(entry, ContentSize, 8), quint64(content.size()));
                QCOMPARE(PackageImage::get(entry, IndexMode, 4), quint64(want.newMode));
                QCOMPARE(entry.mid(IndexId, 20), rawId(want.newId));
                // In git's index format the low 12 bits of the flags hold the path length.
                // Comparing the whole field also proves that the other bits are zero.
                QCOMPARE(PackageImage::get(entry, IndexFlags, 2), quint64(want.path.size()));
                QVERIFY(zeroBytes(entry, 144, 168)); // no stat data
                contentOffset += content.size();
                largest = qMax<quint64>(largest, content.size());
            }
            // Counted for deletions too, and twice for "kind", whose path is stored once per
            // entry. The paths here add up to 69 bytes.
            pathOffset += want.path.size();
        }
        QCOMPARE(PackageImage::get(file, AddedCount, 4), quint64(counts[1]));
        QCOMPARE(PackageImage::get(file, DeletedCount, 4), quint64(counts[2]));
        QCOMPARE(PackageImage::get(file, ModifiedCount, 4), quint64(counts[3]));
        QCOMPARE(PackageImage::get(file, MaxContentSize, 8), largest);
        const quint64 contentArea = PackageImage::get(file, ContentOffset, 4);
        QCOMPARE(contentArea, PackageImage::get(file, PathTableOffset, 4) + pathOffset);
        const quint64 end = contentArea + contentOffset;
        // Padding is one to eight bytes and never none. Here the contents start at 1918 + 69 =
        // 1987 and take 100031 bytes, so they end at 102018 and six zero bytes bring the file to
        // 102024. The subtraction is unsigned: a file that is too short gives a huge number and
        // fails the second half.
        QVERIFY(file.size() - end >= 1 && file.size() - end <= 8);
        QVERIFY(zeroBytes(file, int(end), file.size()));
        // The image put together again is the same file: no gaps, nothing extra.
        QCOMPARE(image.serialize(), file);
    }

    // Covers contents that already end on a multiple of 8, where a whole word of zeros is still
    // added. The first package only serves to measure where the contents start; the second is
    // built to hit the boundary.
    void fullWordOfPaddingAndNoMessage()
    {
        ContainerFixture c;
        c.commitVersionWithoutTagMessage("A");
        c.writeFile("f", "x");
        c.commitVersionWithoutTagMessage("B1");
        const QString first = m_out.path() + "/pad1.mgr";
        PackageWorkerRig rig(c.path());
        QCOMPARE(rig.create(payloadFor(c, "A", "B1", first)), 10);
        QByteArray file = readAll(first);
        // A missing message is recorded as offset 0 and length 0, not as an empty text at the
        // current position, and the entry table follows the two bytes of the tag name.
        QCOMPARE(PackageImage::get(file, TagMessageOffset, 4), quint64(0));
        QCOMPARE(PackageImage::get(file, TagMessageLength, 4), quint64(0));
        QCOMPARE(PackageImage::get(file, EntryTableOffset, 4), quint64(168 + 2));

        // Grow the file's content so that the content area ends on a word boundary.
        const quint64 end = PackageImage::get(file, ContentOffset, 4) + 1;
        // The tag names B1 and B2 have the same length, so the contents start at the same place
        // again: 170 + 216 + 1 = 387. One byte ends at 388, four more are needed, and a 5-byte
        // file ends at 392. The outer % 8 gives no extra bytes when the end already fits.
        c.writeFile("f", QByteArray(int(1 + (8 - end % 8) % 8), 'x'));
        c.commitVersionWithoutTagMessage("B2");
        const QString second = m_out.path() + "/pad2.mgr";
        QCOMPARE(rig.create(payloadFor(c, "A", "B2", second)), 10);
        file = readAll(second);
        // The largest content stands in for the size of the whole content area, which holds only
        // because the package has a single entry.
        const quint64 contentEnd = PackageImage::get(file, ContentOffset, 4) + PackageImage::get(file, MaxContentSize, 8);
        QCOMPARE(contentEnd % 8, quint64(0));
        QCOMPARE(quint64(file.size()), contentEnd + 8);
        QCOMPARE(rig.check(second), 14);
    }

    // Two versions with the same tree still make a valid package. All three areas are empty, so
    // their offsets coincide at the end of the texts, 168 + 4 + 13 = 185, and the step that writes
    // deltas is not announced.
    void packageWithoutEntries()
    {
        ContainerFixture c;
        c.writeFile("f", "x");
        c.commitVersion("A");
        c.commitVersion("same", "same content");
        const QString out = m_out.path() + "/empty.mgr";
        PackageWorkerRig rig(c.path());
        QCOMPARE(rig.create(payloadFor(c, "A", "same", out)), 10);
        QVERIFY(!rig.recorder.answers.contains("text Write Deltas"));
        const QByteArray file = readAll(out);
        const quint64 textEnd = 168 + 4 + 13;
        QCOMPARE(PackageImage::get(file, EntryCount, 4), quint64(0));
        QCOMPARE(PackageImage::get(file, EntryTableOffset, 4), textEnd);
        QCOMPARE(PackageImage::get(file, PathTableOffset, 4), textEnd);
        QCOMPARE(PackageImage::get(file, ContentOffset, 4), textEnd);
        QCOMPARE(PackageImage::get(file, MaxContentSize, 8), quint64(0));
        QCOMPARE(rig.check(out), 14);
    }

    void failuresLeaveTheChosenFileAlone_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("error");
        QTest::newRow("unknown origin") << "origin" << "Could not peel FromObj ";
        QTest::newRow("submodule link") << "submodule" << "Could not get Datapointer";
        // Log lines carry HTML, so the angle brackets of the file name are expected in escaped
        // form.
        QTest::newRow("path a kit cannot hold") << "path" << "File a:&lt;b&gt;.txt cannot be put into a package";
        QTest::newRow("blob over the limit") << "oversized" << "File big.bin (500000001) to big only 500000000 allowed ";
        // The limit itself is allowed: exactly 500000000 bytes get past the size check and fail
        // only when the content turns out to be four bytes long. One byte more is refused by size
        // in the row above.
        QTest::newRow("blob at the limit, unreadable") << "at limit" << "Could not read the content of big.bin";
    }

    void failuresLeaveTheChosenFileAlone()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, error);
        ContainerFixture c;
        c.writeFile("a.txt", "a\n");
        c.commitVersion("A");
        if (scenario == "submodule") {
            const QString commit = c.git({"rev-parse", "A^{commit}"}).trimmed();
            // Mode 160000 marks a submodule, whose id names a commit and not a blob. The entry is
            // put straight into the index; there is no such folder on disk.
            c.git({"update-index", "--add", "--cacheinfo", "160000," + commit + ",sub"});
        } else if (scenario == "path") {
            c.writeFile("a:<b>.txt", "x");
        } else if (scenario == "oversized" || scenario == "at limit") {
            const qint64 size = scenario == "oversized" ? 500000001 : 500000000;
            // Must come before write-tree, which refuses an index entry whose object does not
            // exist.
            const QString id = plantOversizedBlob(c, "1234567890abcdef1234567890abcdef12345678", size);
            c.git({"update-index", "--add", "--cacheinfo", "100644," + id + ",big.bin"});
        } else {
            c.writeFile("b.txt", "b\n");
        }
        // These entries exist only in the index, so version B is made from the index itself: tree,
        // commit without a parent, annotated tag. The missing parent does no harm because the two
        // trees are compared.
        if (scenario == "submodule" || scenario == "oversized" || scenario == "at limit") {
            const QString tree = c.git({"write-tree"}).trimmed();
            const QString commit = c.git({"commit-tree", tree, "-m", "B"}).trimmed();
            c.git({"tag", "-a", "B", "-m", "B", commit});
        } else {
            c.commitVersion("B");
        }

        QTemporaryDir dir;
        const QString out = dir.path() + "/out.mgr";
        {
            // The inner block closes the file, so the old text is on disk before the writer
            // starts.
            QFile old(out);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("an earlier package");
        }
        CreatePayLoad payload = payloadFor(c, "A", "B", out);
        if (scenario == "origin")
            payload.originTreeId = oidFromHex("00000000000000000000000000000000000000aa");
        PackageWorkerRig rig(c.path());
        // State 10 is returned for this failed run as well as for a good one, so the log lines
        // below have to tell them apart.
        QCOMPARE(rig.create(payload), 10);
        const QStringList errors = rig.recorder.logLines(3);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().startsWith(error), qPrintable(errors.first()));
        QVERIFY(rig.recorder.logLines(1).isEmpty());
        QCOMPARE(readAll(out), QByteArray("an earlier package"));
        // Hidden entries are listed too, so that a temporary file with a leading dot would be
        // noticed.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"out.mgr"});
    }

    // A failure of the system names the file (the package, or the repository path and object
    // it could not read) and the system's reason after the fixed text, and leaves no package.
    void systemFailuresNameFileAndReason_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("text");   // the line starts with it
        QTest::addColumn<QString>("reason"); // it ends with it; empty: libgit2's text, not empty
        // The full disk is imitated by a limit on the file size, which the system reports as
        // EFBIG.
        const QString full = qt_error_string(EFBIG);
        QTest::newRow("output folder missing") << "no folder" << "Could not open File " << qt_error_string(ENOENT);
        // An empty text matches the start of any line, so for these rows only the file name and
        // the reason at the end are checked.
        QTest::newRow("disk full at once") << "limit 0" << QString() << full;
        QTest::newRow("disk full in the contents") << "limit half" << QString() << full;
        QTest::newRow("disk full at the last byte") << "limit end" << QString() << full;
        QTest::newRow("blob missing") << "blob missing" << "Could not get Datapointer b.bin (object " << QString();
        QTest::newRow("blob damaged") << "blob damaged" << "Could not get Datapointer b.bin (object " << QString();
    }

    void systemFailuresNameFileAndReason()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, text);
        QFETCH(QString, reason);
        ContainerFixture c;
        c.writeFile("a.txt", "a\n");
        c.commitVersion("A");
        QByteArray content(200000, '\0');
        for (int i = 0; i < content.size(); ++i)
            content[i] = char(i * 7919 % 251);
        c.writeFile("b.bin", content);
        c.commitVersion("B");
        const QString blob = c.git({"rev-parse", "B:b.bin"}).trimmed();
        const QString object = c.filePath(".git/objects/" + blob.left(2) + "/" + blob.mid(2));
        QTemporaryDir dir;
        QString out = dir.path() + "/out.mgr";
        PackageWorkerRig rig(c.path());
        // A good run first, to learn the package's full size for the limits below. The package is
        // then removed, so whatever is found later comes from the failing run.
        QCOMPARE(rig.create(payloadFor(c, "A", "B", out)), 10);
        const qint64 size = QFileInfo(out).size();
        QVERIFY(QFile::remove(out));

        int state = 0;
        if (scenario == "no folder") {
            out = dir.path() + "/no/such/folder/out.mgr";
            state = rig.create(payloadFor(c, "A", "B", out));
        } else if (scenario.startsWith("limit")) {
            // size - 1 lets everything through but the last byte, which is padding: even that must
            // count as a failure.
            const qint64 limit = scenario == "limit 0" ? 0 : scenario == "limit half" ? size / 2 : size - 1;
            FileSizeLimit fullDisk(limit);
            state = rig.create(payloadFor(c, "A", "B", out));
        } else {
            // Git writes loose objects read-only, so they need write permission before they can be
            // overwritten.
            QFile::setPermissions(object, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            if (scenario == "blob missing")
                QVERIFY(QFile::remove(object));
            else
                overwriteFile(object, "not an object at all");
            state = rig.create(payloadFor(c, "A", "B", out));
        }
        // Only the missing folder ends in a different state.
        QCOMPARE(state, scenario == "no folder" ? 11 : 10);
        const QStringList errors = rig.recorder.logLines(3);
        QCOMPARE(errors.size(), 1);
        const QString line = errors.first();
        QVERIFY2(line.startsWith(text), qPrintable(line));
        const QString named = text.contains("Datapointer") ? blob + "): " : out + ": ";
        QVERIFY2(line.contains(named), qPrintable(line));
        // With no fixed reason to compare, at least one character must follow the name.
        if (reason.isEmpty())
            QVERIFY2(line.size() > line.indexOf(named) + named.size(), qPrintable(line));
        else
            QVERIFY2(line.endsWith(named + reason), qPrintable(line));
        QVERIFY(!QFileInfo::exists(out));
        // An empty folder also shows that the missing path "no/such/folder" was not created on the
        // way.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // The old file is longer than the new package, so a writer that wrote over it in place without
    // cutting it would leave a tail and fail the size check.
    void successReplacesTheChosenFile()
    {
        ContainerFixture c;
        c.writeFile("a.txt", "a\n");
        c.commitVersion("A");
        c.writeFile("b.txt", "b\n");
        c.commitVersion("B");
        QTemporaryDir dir;
        const QString out = dir.path() + "/out.mgr";
        {
            QFile old(out);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write(QByteArray(100000, 'o'));
        }
        PackageWorkerRig rig(c.path());
        QCOMPARE(rig.create(payloadFor(c, "A", "B", out)), 10);
        const QByteArray file = readAll(out);
        QCOMPARE(PackageImage::get(file, FormatVersion, 4), quint64(1));
        QVERIFY(file.size() < 100000);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"out.mgr"});
    }
};

VM_TEST_GUILESS_MAIN(TestPatchWriter)
#include "tst_patchwriter.moc"
