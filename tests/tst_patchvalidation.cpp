// Update packages are untrusted input. Each row takes a good package and breaks one thing; the
// apply must refuse it with its error line and state 16 and leave the container exactly as it
// was (HEAD, references, the index file, the working directory). The check refuses everything
// it can see without the repository.
#include "ContainerFixture.h"
#include "PackageImage.h"
#include "PackageWorkerRig.h"
#include "PatchReader.h"
#include "TestEnvironment.h"

#include <QTemporaryDir>

#include <functional>

using namespace PackageOffsets;

namespace {

// One good package serves all rows. Mutations receive it const and return new bytes, so rows
// cannot affect each other. Rows that patch bytes in place start from file; rows that change the
// length of a name start from image and are serialized anew.
struct Base {
    QByteArray file;     // the good package
    PackageImage image;  // the same, taken apart
    QString originTree;  // version A's tree (in the destination too)
    QString commitId;    // a commit the destination holds
};

using Mutation = std::function<QByteArray(const Base &)>;

// A file that cannot be opened and an empty file both give an empty array, so the callers parse or
// compare the result instead of relying on it.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Byte position of an entry in the package. The table start is read from the file itself and
// entries are 216 bytes apart, so entry 2 begins 432 bytes after the table start. The index is not
// checked against the entry count.
int entryAt(const QByteArray &file, int index)
{
    return int(PackageImage::get(file, EntryTableOffset, 4)) + 216 * index;
}

// Overwrites one header field. The checksum is renewed last, over the changed bytes; otherwise the
// row would only show that a wrong checksum is refused. The arguments are captured by value
// because the lambda runs long after the data function has returned.
Mutation headerField(int offset, int width, quint64 value)
{
    return [=](const Base &base) {
        QByteArray file = base.file;
        PackageImage::set(file, offset, width, value);
        PackageImage::fixChecksum(file);
        return file;
    };
}

// Like headerField, but relative to the good value, for errors that are off by a little: a delta
// of -4 on the entry table offset moves the table four bytes into the region before it.
Mutation headerFieldBy(int offset, int width, qint64 delta)
{
    return [=](const Base &base) {
        QByteArray file = base.file;
        PackageImage::set(file, offset, width, PackageImage::get(file, offset, width) + delta);
        PackageImage::fixChecksum(file);
        return file;
    };
}

// The offset counts from the start of the entry, not of the file.
Mutation entryField(int index, int offset, int width, quint64 value)
{
    return [=](const Base &base) {
        QByteArray file = base.file;
        PackageImage::set(file, entryAt(file, index) + offset, width, value);
        PackageImage::fixChecksum(file);
        return file;
    };
}

// Puts the id of an object that is not a file's content into an entry: the commit for "commit",
// the origin tree for any other word. With bothIds false the entry contradicts itself, which the
// structure check can see. With true its two ids agree, and only a lookup in the repository shows
// the wrong object type.
Mutation entryId(int index, const QString &fieldsWith, bool bothIds)
{
    return [=](const Base &base) {
        QByteArray file = base.file;
        const QByteArray id = QByteArray::fromHex((fieldsWith == "commit" ? base.commitId : base.originTree).toLatin1());
        // Forty hex digits give 20 bytes, so the replacement keeps the file length and nothing
        // behind it moves.
        file.replace(entryAt(file, index) + IndexId, 20, id);
        if (bothIds)
            file.replace(entryAt(file, index) + NewId, 20, id);
        PackageImage::fixChecksum(file);
        return file;
    };
}

// A new path can have another length, which shifts what follows it, so the package is rebuilt from
// its parts instead of being patched. The other entries and their order stay as they were.
Mutation pathOf(int index, const QByteArray &path)
{
    return [=](const Base &base) {
        PackageImage image = base.image;
        image.paths[index] = path;
        return image.serialize();
    };
}

Mutation tagNamed(const QByteArray &name)
{
    return [=](const Base &base) {
        PackageImage image = base.image;
        image.tagName = name;
        return image.serialize();
    };
}

// The first `length` bytes, rounded down to whole words, with a matching checksum: only the
// structure check can notice what is missing.
Mutation truncated(std::function<int(const QByteArray &)> length)
{
    return [=](const Base &base) {
        // For example, 186 becomes 184 and 500 becomes 496, while 176 stays. Whole words are
        // needed because a length that is not a multiple of 8 is refused earlier, with the
        // alignment error.
        QByteArray file = base.file.left(length(base.file) & ~7);
        PackageImage::fixChecksum(file);
        return file;
    };
}

// For changes that no other helper covers. Pass false for fixChecksum when the checksum or the
// word alignment is itself what the row breaks.
Mutation raw(std::function<void(QByteArray &)> change, bool fixChecksum = true)
{
    return [=](const Base &base) {
        QByteArray file = base.file;
        change(file);
        if (fixChecksum)
            PackageImage::fixChecksum(file);
        return file;
    };
}

} // namespace

// Lets QtTest carry a Mutation in a data column, for both addColumn and QFETCH.
Q_DECLARE_METATYPE(Mutation)

class TestPatchValidation : public QObject
{
    Q_OBJECT

    QTemporaryDir m_work;
    Base m_base;
    ContainerFixture *m_pristine = nullptr; // version A only; every row gets a copy

private slots:
    // Builds two containers. The source has both versions and writes the package; the pristine one
    // has only version A and is what the package gets applied to. A failure here keeps the rows
    // from running on a broken base.
    void initTestCase()
    {
        ContainerFixture source;
        source.writeFile("d.txt", "deleted in B\n");
        source.writeFile("m.txt", "modified in B\n");
        source.commitVersion("A");
        source.removePath("d.txt");
        source.writeFile("added.txt", "added content\n");
        source.writeFile("m.txt", "modified, now B\n");
        source.commitVersion("Version-B", "message of B");

        CreatePayLoad payload;
        payload.originTreeId = oidFromHex(source.treeOf("A"));
        payload.targetTreeId = oidFromHex(source.treeOf("Version-B"));
        // Without a ^{commit} suffix this gives the object the tag reference names directly, not
        // the commit behind it.
        payload.targetTagId = oidFromHex(source.git({"rev-parse", "refs/tags/Version-B"}).trimmed());
        payload.outFileName = m_work.path() + "/base.mgr";
        {
            // The writer goes out of scope before the package is read back.
            PackageWorkerRig writer(source.path());
            QCOMPARE(writer.create(payload), 10);
        }
        m_base.file = readAll(payload.outFileName);
        QVERIFY(PackageImage::parse(m_base.file, &m_base.image));
        // Entries in path order: 0 added.txt (added), 1 d.txt (deleted), 2 m.txt (modified).
        QCOMPARE(m_base.image.paths, (QList<QByteArray>{"added.txt", "d.txt", "m.txt"}));

        // The same two files as in the source's version A. Tree ids depend only on content, names
        // and modes, so both containers arrive at the same tree although they share no history.
        m_pristine = new ContainerFixture;
        m_pristine->writeFile("d.txt", "deleted in B\n");
        m_pristine->writeFile("m.txt", "modified in B\n");
        m_pristine->commitVersion("A");
        m_base.originTree = m_pristine->treeOf("A");
        // The package names this tree as its origin. If the two differed, each apply would fail on
        // the missing origin and the rows would not reach their own error.
        QCOMPARE(m_base.originTree, source.treeOf("A"));
        // Taken from the pristine container, not the source, because the row that uses it needs a
        // commit the destination really holds.
        m_base.commitId = m_pristine->git({"rev-parse", "A^{commit}"}).trimmed();
    }

    // The pointer is still null if initTestCase stopped early, and deleting null does nothing.
    void cleanupTestCase() { delete m_pristine; }

    // The counterpart to the refusals: without it, a worker that refuses every package would pass
    // all those rows. It also shows that serialize reproduces the file byte for byte, so rows
    // built with pathOf and tagNamed differ from the good package only in what they change.
    void goodPackageApplies()
    {
        ContainerFixture container(ContainerFixture::CopyOf{*m_pristine});
        PackageWorkerRig rig(container.path());
        const QString path = m_work.path() + "/good.mgr";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(m_base.image.serialize()); // the test's own serializer writes the same file
        // Closing flushes the bytes before the file is opened again for reading.
        file.close();
        QCOMPARE(readAll(path), m_base.file);
        QCOMPARE(rig.check(path), 14);
        QCOMPARE(rig.apply(path), 17);
    }

    // A check state of 13 means the check already refuses the package. 14 is what the good package
    // gets too, so in those rows only the apply finds the fault.
    void badPackageIsRefused_data()
    {
        QTest::addColumn<Mutation>("mutation");
        QTest::addColumn<QString>("applyError"); // the start of the apply's error line
        QTest::addColumn<int>("checkState");

        const QString invalid = QStringLiteral("Invalid package: ");
        // Captured by value in the rows below, since their lambdas run after this function has
        // returned.
        const auto contentOffset = [](const QByteArray &f) { return int(PackageImage::get(f, ContentOffset, 4)); };

        // truncation in each region (whole words kept, checksum matching)
        QTest::newRow("cut in header") << Mutation([](const Base &b) { return b.file.left(160); })
                                       << "Could not read header" << 13;
        QTest::newRow("cut in tag name") << truncated([](const QByteArray &) { return 176; }) << invalid << 13;
        QTest::newRow("cut in tag message") << truncated([](const QByteArray &) { return 186; }) << invalid << 13;
        QTest::newRow("cut in entry table") << truncated([](const QByteArray &) { return 500; }) << invalid << 13;
        // Rounding down takes off at most 7 bytes, so adding 9 leaves the cut 2 to 9 bytes into
        // the table, inside the 19 bytes that the three names need.
        QTest::newRow("cut in path table")
            << truncated([](const QByteArray &f) { return int(PackageImage::get(f, PathTableOffset, 4)) + 9; })
            << invalid << 13;
        // Leaves 5 to 12 bytes of content, less than the 14 bytes of added.txt alone.
        QTest::newRow("cut in content") << truncated([=](const QByteArray &f) { return contentOffset(f) + 12; })
                                        << invalid << 13;
        QTest::newRow("length not whole words") << raw([](QByteArray &f) { f.chop(4); }, false)
                                                << "Checksum Alignment Error" << 13;
        // The length stays a multiple of 8 and the checksum matches, so only the surplus at the
        // end can give it away.
        QTest::newRow("extra word") << raw([](QByteArray &f) { f.append(QByteArray(8, '\0')); }) << invalid << 13;
        // Relies on the fixture's texts leaving padding at the end of the file. Other text lengths
        // could make this byte part of the content, which the check alone would not notice.
        QTest::newRow("padding not zero") << raw([](QByteArray &f) { f[f.size() - 1] = 1; }) << invalid << 13;

        // header
        QTest::newRow("format version 2") << headerField(FormatVersion, 4, 2) << "Package format Version 2" << 13;
        QTest::newRow("unfinished (version 0)") << headerField(FormatVersion, 4, 0) << "Package format Version 0" << 13;
        QTest::newRow("flipped bit") << raw([](QByteArray &f) { f[f.size() - 20] = char(f[f.size() - 20] ^ 4); }, false)
                                     << "Checksum not valid" << 13;
        // With 216 bytes per entry the table size no longer fits in 32 bits, so a product computed
        // in 32 bits would wrap to a smaller number.
        QTest::newRow("huge entry count") << headerField(EntryCount, 4, 0xFFFFFFFFu) << invalid << 13;
        QTest::newRow("entry count one more") << headerFieldBy(EntryCount, 4, 1) << invalid << 13;
        // Adding the 19 bytes of names to 0xFFFFFFF8 wraps to 11 in 32-bit arithmetic, which would
        // look like an end inside the file.
        QTest::newRow("huge path table offset") << headerField(PathTableOffset, 4, 0xFFFFFFF8u) << invalid << 13;
        QTest::newRow("huge content offset") << headerField(ContentOffset, 4, 0xFFFFFFF8u) << invalid << 13;
        QTest::newRow("content offset early") << headerFieldBy(ContentOffset, 4, -1) << invalid << 13;
        QTest::newRow("huge entry table offset") << headerField(EntryTableOffset, 4, 0xFFFFFF00u) << invalid << 13;
        QTest::newRow("entry table overlaps message") << headerFieldBy(EntryTableOffset, 4, -4) << invalid << 13;
        QTest::newRow("huge tag name length") << headerField(TagNameLength, 4, 0xFFFFFFFFu) << invalid << 13;
        QTest::newRow("no tag name") << headerField(TagNameLength, 4, 0) << invalid << 13;
        QTest::newRow("tag name elsewhere") << headerField(TagNameOffset, 4, 0) << invalid << 13;
        QTest::newRow("huge tag message length") << headerField(TagMessageLength, 4, 0xFFFFFFFFu) << invalid << 13;
        QTest::newRow("huge tag message offset") << headerField(TagMessageOffset, 4, 0xFFFFFFF0u) << invalid << 13;
        QTest::newRow("negative largest size") << headerField(MaxContentSize, 8, quint64(-1)) << invalid << 13;
        QTest::newRow("largest size over the limit") << headerField(MaxContentSize, 8, 500000001) << invalid << 13;
        QTest::newRow("counts do not add up") << headerFieldBy(AddedCount, 4, 1) << invalid << 13;
        // The good package has one added, one deleted and one modified file. With 0 and 2 the sum
        // is still 3, so only counting the entries by status reveals the mismatch.
        QTest::newRow("counts do not match") << raw([](QByteArray &f) {
            PackageImage::set(f, AddedCount, 4, 0);
            PackageImage::set(f, ModifiedCount, 4, 2);
        }) << invalid << 13;
        QTest::newRow("tag name not a version name") << tagNamed("bad..name") << invalid << 13;
        QTest::newRow("tag name HEAD") << tagNamed("HEAD") << invalid << 13;
        QTest::newRow("tag name with a leading dash") << tagNamed("-v2") << invalid << 13;
        // The explicit length of 9 keeps the zero byte and the B. Without it the array would end
        // at the zero and hold the harmless name "Version".
        QTest::newRow("tag name with zero byte") << tagNamed(QByteArray("Version\0B", 9)) << invalid << 13;

        // entries
        QTest::newRow("negative size") << entryField(0, ContentSize, 8, quint64(-1)) << invalid << 13;
        // The longest text in the fixture is 16 bytes, so 100 exceeds the header's value while
        // being an ordinary size by itself.
        QTest::newRow("size over the header's largest") << entryField(0, ContentSize, 8, 100) << invalid << 13;
        // Sixteen below the overflow of a signed 64-bit number: it passes a test for negative
        // values, but adding 16 or more to it overflows.
        QTest::newRow("huge content offset in entry") << entryField(0, EntryContentOffset, 8, 0x7FFFFFFFFFFFFFF0ULL)
                                                      << invalid << 13;
        QTest::newRow("negative content offset") << entryField(0, EntryContentOffset, 8, quint64(-8)) << invalid << 13;
        QTest::newRow("huge path offset") << entryField(2, PathOffset, 8, 0x7FFFFFFFFFFFFFF0ULL) << invalid << 13;
        // The names take 9, 5 and 5 bytes, 19 together. A five-byte name starting at 15 would end
        // at 20, one byte too far.
        QTest::newRow("path beyond the table") << entryField(2, PathOffset, 8, 15) << invalid << 13;
        QTest::newRow("negative path length") << entryField(0, PathLength, 8, quint64(-3)) << invalid << 13;
        QTest::newRow("unknown status") << entryField(2, Status, 4, 4) << invalid << 13;
        QTest::newRow("removal with content") << entryField(1, ContentSize, 8, 3) << invalid << 13;
        // Both mode fields get the same value, so the row tests the kind of mode and not the
        // agreement of the two fields. The submodule row does likewise.
        QTest::newRow("tree mode") << raw([](QByteArray &f) {
            PackageImage::set(f, entryAt(f, 0) + IndexMode, 4, 040000);
            PackageImage::set(f, entryAt(f, 0) + NewMode, 2, 040000);
        }) << invalid << 13;
        QTest::newRow("submodule mode") << raw([](QByteArray &f) {
            PackageImage::set(f, entryAt(f, 0) + IndexMode, 4, 0160000);
            PackageImage::set(f, entryAt(f, 0) + NewMode, 2, 0160000);
        }) << invalid << 13;
        // 0100755 is a valid file mode; it is wrong here only because the entry's other mode field
        // keeps its value.
        QTest::newRow("index mode differs from delta") << entryField(2, IndexMode, 4, 0100755) << invalid << 13;
        // In git's index flags the low 12 bits hold the name length, here 9 for added.txt, and the
        // two bits from 0x1000 up hold the merge stage. The length stays right and only the stage
        // becomes 1.
        QTest::newRow("merge stage") << entryField(0, IndexFlags, 2, 0x1009) << invalid << 13;
        QTest::newRow("index id differs from blob id") << entryId(0, "tree", false) << invalid << 13;

        // paths
        const QList<QPair<const char *, QByteArray>> badPaths = {
            {"absolute path", "/etc/passwd"},          {"parent path", "../escape"},
            {"inner parent", "a/../../b"},             {"current dir", "./added.txt"},
            {"empty component", "a//b"},               {"trailing slash", "added/"},
            {".git path", ".git/config"},              {".GIT path", "sub/.GiT/hooks/x"},
            {"backslash", "a\\b"},                     {"drive letter", "C:/x"},
            {"colon", "a:b"},                          {"zero byte", QByteArray("a\0b", 3)},
            {"empty path", QByteArray()},              {"path too long", QByteArray(4097, 'p')},
            {".git with a dot", ".git./config"},      {"short name GIT~1", "GIT~1/config"},
            {"short name in small letters", "sub/git~1/x"}, {".git with a blank", ".git /config"},
            {".GIT with dots and blanks", "a/.GIT. ./b"}, {"short name with a dot", "GIT~1./hooks/x"},
        };
        for (const auto &bad : badPaths)
            QTest::newRow(bad.first) << pathOf(0, bad.second) << invalid << 13;
        // The path is refused for its parent component. The row pins how the refused path is
        // printed, with quotes and angle brackets as entities.
        QTest::newRow("markup in a path is escaped") << pathOf(0, "<b>/../x")
                                                     << "Invalid package: entry 0 path &quot;&lt;b&gt;/../x&quot;" << 13;

        // only the apply can tell: the container's objects are needed
        QTest::newRow("content does not match its id") << raw([=](QByteArray &f) { f[contentOffset(f)] = 'A'; })
                                                       << "Blob Oid content missmatch added.txt  have:" << 14;
        // Only the first 8 of the id's 20 bytes change. Any 20 bytes are a well-formed id, so the
        // structure check has nothing to object to.
        QTest::newRow("wrong target tree") << headerField(ToTreeId, 8, 0x0102030405060708ULL)
                                           << "Target oid not reached have: " << 14;
        QTest::newRow("missing origin") << headerField(FromTreeId, 8, 0x0102030405060708ULL)
                                        << "Could not lookup starting version " << 14;
        // The commit exists in the destination, so testing only whether the object is present
        // would let it through; its type has to be looked at.
        QTest::newRow("file id names a commit") << entryId(0, "commit", true) << "Object " << 14;
    }

    // Every path libgit2's index refuses is refused by the package's own path rule, which the
    // check and the apply share; names that merely look alike stay accepted.
    void pathRuleCoversTheIndex_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("accepted");
        // Refused are .git and GIT~1 in any letter case, also when dots or blanks follow. Another
        // number, a real extension or a leading blank makes it a different name.
        const QList<QPair<QByteArray, bool>> paths = {
            {".git/config", false},   {".git./config", false},  {".git . ./x", false}, {"a/.GIT../b", false},
            {"GIT~1/config", false},  {"git~1", false},         {"x/Git~1. /y", false}, {"x/.git  ", false},
            {"GIT~2/x", true},        {"GIT~10/x", true},       {".git~1/x", true},    {".git.txt/x", true},
            {"GIT~1.txt/x", true},    {"a/ .git/b", true},      {".gitmodules", true}, {"normal/file.txt", true},
        };
        for (const auto &path : paths)
            QTest::newRow(path.first.constData()) << path.first << path.second;
    }
    // Asks libgit2 first and the package's rule second, both against the same expected value. A
    // libgit2 that judges a path differently therefore fails at the first comparison.
    void pathRuleCoversTheIndex()
    {
        QFETCH(QByteArray, path);
        QFETCH(bool, accepted);
        // libgit2's error state for this thread goes with the last shutdown.
        struct LibGit2 {
            // A failing QCOMPARE returns from the function at once, so the shutdown sits in a
            // destructor to match the init on each way out.
            LibGit2() { git_libgit2_init(); }
            ~LibGit2() { git_libgit2_shutdown(); }
        } libgit2;
        // An index in memory, with no repository behind it.
        git_index *index = nullptr;
        QCOMPARE(git_index_new(&index), 0);
        git_index_entry entry = {};
        entry.mode = GIT_FILEMODE_BLOB;
        // With a well-formed id and a blob mode, the path is the only thing left for git_index_add
        // to refuse.
        QCOMPARE(git_oid_fromstr(&entry.id, "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391"), 0);
        entry.path = path.constData();
        // The result is kept so that the index is freed before a failing comparison can leave the
        // function.
        const bool indexAccepts = git_index_add(index, &entry) == 0;
        git_error_clear();
        git_index_free(index);
        QCOMPARE(indexAccepts, accepted);

        QString reason;
        QCOMPARE(PatchUtils::isAcceptablePath(path, &reason), accepted);
        // A reason must be given exactly when the path is refused.
        QCOMPARE(reason.isEmpty(), accepted);
    }

    void badPackageIsRefused()
    {
        QFETCH(Mutation, mutation);
        QFETCH(QString, applyError);
        QFETCH(int, checkState);

        const QString path = m_work.path() + "/bad.mgr";
        {
            // The inner block closes the file, and so flushes it, before the rig reads it.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            const QByteArray bytes = mutation(m_base);
            // A mutation that changes nothing would test the good package under a wrong name.
            QVERIFY(bytes != m_base.file);
            QCOMPARE(file.write(bytes), qint64(bytes.size()));
        }
        // A fresh copy for each row, so an apply that wrongly goes through cannot spoil the rows
        // after it.
        ContainerFixture container(ContainerFixture::CopyOf{*m_pristine});
        PackageWorkerRig rig(container.path());
        QVERIFY(rig.isOpen());
        // Taken after the rig has opened the container, so anything the opening changes is not
        // blamed on the check or the apply.
        const QStringList before = container.snapshot();

        QCOMPARE(rig.check(path), checkState);
        if (checkState == 13)
            QVERIFY(!rig.recorder.logLines(3).isEmpty());
        else
            QCOMPARE(rig.recorder.versionInfos.size(), 1);

        // Called even when the check has refused the package: the apply has to find the fault by
        // itself.
        QCOMPARE(rig.apply(path), 16);
        const QStringList errors = rig.recorder.logLines(3);
        // Exactly one line, although a refusing check has logged at this level too, so the
        // recorder must start empty for each call.
        QCOMPARE(errors.size(), 1);
        // The expected text is only the start, because lines such as the id mismatches continue
        // with values of the particular run.
        QVERIFY2(errors.first().startsWith(applyError), qPrintable(errors.first()));
        QCOMPARE(rig.recorder.states, QList<int>{16});
        QCOMPARE(rig.recorder.answers.last(), QStringLiteral("state 16"));
        QCOMPARE(container.snapshot(), before);
        // Names the remaining tags outright: the fixture's two are there and Version-B was not
        // created.
        QCOMPARE(container.git({"tag"}).trimmed(), QStringLiteral("A\nempty"));
    }
};

VM_TEST_GUILESS_MAIN(TestPatchValidation)
#include "tst_patchvalidation.moc"
