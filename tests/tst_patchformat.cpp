// The package records' byte layout, the checksum and the path rules, checked against literal
// offsets so that a change of the serializer shows here and not only in a round trip.
#include "PatchFormat.h"
#include "PatchReader.h"
#include "TestEnvironment.h"

#include <QBuffer>
#include <QDir>
#include <QRandomGenerator>

namespace {

// Reads from the highest address down, so the byte at offset ends up lowest: the bytes 22 11 with
// width 2 give 0x11 and then 0x1122. The cast keeps bytes above 0x7F from being sign-extended
// where char is signed. The range offset + width must lie inside bytes.
quint64 le(const QByteArray &bytes, int offset, int width)
{
    quint64 value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

// Fills the 20 bytes of the id with a rising run, so oidOf(0x10) is 10 11 up to 23 and oidOf(0x40)
// is 40 41 up to 53. An id that lands one byte off, or in the other id's place, no longer compares
// equal.
git_oid oidOf(unsigned char first)
{
    git_oid id;
    for (int i = 0; i < GIT_OID_RAWSZ; ++i)
        id.id[i] = static_cast<unsigned char>(first + i);
    return id;
}

QByteArray oidBytes(const git_oid &id) { return QByteArray(reinterpret_cast<const char *>(id.id), GIT_OID_RAWSZ); }

bool allZero(const QByteArray &bytes, int from, int to)
{
    for (int i = from; i < to; ++i) {
        if (bytes[i] != 0)
            return false;
    }
    return true;
}

// The numbers describe no real package and serve encoding and decoding alone. The bytes inside the
// larger numbers differ, so a wrong byte order shows, and the last two table offsets and the entry
// count have their top bit set, which would show a sign extension.
PatchHeader sampleHeader()
{
    PatchHeader h;
    h.checksum = 0x0102030405060708ULL;
    h.formatVersion = 1;
    h.modifiedCount = 0x11121314;
    h.addedCount = 0x21222324;
    h.deletedCount = 0x31323334;
    h.maxContentSize = 0x0000000041424344LL;
    h.tagNameOffset = 168;
    h.tagNameLength = 0x51525354;
    h.tagMessageOffset = 0x61626364;
    h.tagMessageLength = 0x71727374;
    h.entryTableOffset = 0x81828384;
    h.entryCount = 0x91929394;
    h.pathTableOffset = 0xA1A2A3A4;
    h.contentOffset = 0xB1B2B3B4;
    h.fromTreeId = oidOf(0x10);
    h.toTreeId = oidOf(0x40);
    return h;
}

// The old and the new side get different ids, sizes, flags, modes and abbreviation lengths, so an
// encoder that swaps them fails the offset checks.
PatchEntry sampleEntry()
{
    PatchEntry e;
    e.pathOffset = 0x0101010101010101LL;
    e.pathLength = 0x0202020202020202LL;
    e.contentOffset = 0x0303030303030303LL;
    e.contentSize = 0x0404040404040404LL;
    e.delta.status = 3;
    e.delta.flags = 0x0A0B0C0D;
    e.delta.similarity = 0x1122;
    e.delta.nfiles = 2;
    e.delta.oldFile.id = oidOf(0x60);
    e.delta.oldFile.size = 0x5555555566666666ULL;
    e.delta.oldFile.flags = 0x77777777;
    e.delta.oldFile.mode = 0100644;
    e.delta.oldFile.idAbbrev = 40;
    e.delta.newFile.id = oidOf(0x80);
    e.delta.newFile.size = 0x1234567812345678ULL;
    e.delta.newFile.flags = 0x87654321;
    e.delta.newFile.mode = 0100755;
    e.delta.newFile.idAbbrev = 39;
    // A negative time covers the signed case: in 32-bit two's complement -2 is stored as FE FF FF
    // FF, which le() reads back as 0xFFFFFFFE.
    e.indexEntry.ctimeSeconds = -2;
    e.indexEntry.ctimeNanoseconds = 0xC1C2C3C4;
    e.indexEntry.mtimeSeconds = 0x12345678;
    e.indexEntry.mtimeNanoseconds = 0xD1D2D3D4;
    e.indexEntry.dev = 0xE1E2E3E4;
    e.indexEntry.ino = 0xF1F2F3F4;
    e.indexEntry.mode = 0100755;
    e.indexEntry.uid = 1000;
    e.indexEntry.gid = 1001;
    e.indexEntry.fileSize = 0x0BADF00D;
    e.indexEntry.id = oidOf(0x80);
    e.indexEntry.flags = 0x0123;
    e.indexEntry.flagsExtended = 0x4000;
    return e;
}

// Fills the buffer with 0xEE before encoding, so a byte the encoder leaves alone stays visible:
// the checks for zero padding then fail instead of passing on a buffer that was zero from the
// start.
QByteArray encoded(const PatchHeader &header)
{
    QByteArray bytes(PatchFormat::HeaderSize, '\xEE');
    PatchUtils::encodePatchHeader(header, reinterpret_cast<unsigned char *>(bytes.data()));
    return bytes;
}

QByteArray encoded(const PatchEntry &entry)
{
    QByteArray bytes(PatchFormat::EntrySize, '\xEE');
    PatchUtils::encodePatchEntry(entry, reinterpret_cast<unsigned char *>(bytes.data()));
    return bytes;
}

// The first comparison covers what the encoder writes, the ones on single fields do not depend on
// the encoder. A failed QCOMPARE returns from this helper alone: the test counts as failed, but
// steps a caller adds after the call would still run.
void compareEntries(const PatchEntry &a, const PatchEntry &b)
{
    QCOMPARE(encoded(a), encoded(b));
    QCOMPARE(a.pathOffset, b.pathOffset);
    QCOMPARE(a.contentSize, b.contentSize);
    QCOMPARE(a.delta.status, b.delta.status);
    QVERIFY(git_oid_equal(&a.delta.newFile.id, &b.delta.newFile.id));
    QCOMPARE(a.indexEntry.mode, b.indexEntry.mode);
    QCOMPARE(a.indexEntry.ctimeSeconds, b.indexEntry.ctimeSeconds);
}

} // namespace

class TestPatchFormat : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { git_libgit2_init(); }
    void cleanupTestCase() { git_libgit2_shutdown(); }

    void headerFieldsSitAtTheirOffsets()
    {
        const PatchHeader h = sampleHeader();
        const QByteArray b = encoded(h);
        // The size is a literal because encoded() already makes the buffer HeaderSize bytes long;
        // a comparison with that constant would pass whatever its value.
        QCOMPARE(b.size(), 168);
        QCOMPARE(le(b, 0, 8), h.checksum);
        QCOMPARE(le(b, 8, 4), quint64(1));
        QCOMPARE(le(b, 12, 4), quint64(h.modifiedCount));
        QCOMPARE(le(b, 16, 4), quint64(h.addedCount));
        QCOMPARE(le(b, 20, 4), quint64(h.deletedCount));
        QCOMPARE(le(b, 24, 8), quint64(h.maxContentSize));
        QCOMPARE(le(b, 32, 4), quint64(168));
        QCOMPARE(le(b, 36, 4), quint64(h.tagNameLength));
        QCOMPARE(le(b, 40, 4), quint64(h.tagMessageOffset));
        QCOMPARE(le(b, 44, 4), quint64(h.tagMessageLength));
        QCOMPARE(le(b, 48, 4), quint64(h.entryTableOffset));
        QCOMPARE(le(b, 52, 4), quint64(h.entryCount));
        QCOMPARE(le(b, 56, 4), quint64(h.pathTableOffset));
        QCOMPARE(le(b, 60, 4), quint64(h.contentOffset));
        QCOMPARE(b.mid(64, 20), oidBytes(h.fromTreeId));
        QCOMPARE(b.mid(84, 20), oidBytes(h.toTreeId));
        QVERIFY(allZero(b, 104, 168)); // the reserved identity areas

        const PatchHeader back = PatchUtils::decodePatchHeader(reinterpret_cast<const unsigned char *>(b.constData()));
        QCOMPARE(encoded(back), b);
        QCOMPARE(back.contentOffset, h.contentOffset);
        QVERIFY(git_oid_equal(&back.toTreeId, &h.toTreeId));
    }

    // Four 8-byte numbers come first, then the delta from 32 and the index entry from 144. Inside
    // the delta each file side takes 48 bytes, the old one from 48 and the new one from 96, with a
    // field at the same distance in both: the size sits at 48 + 32 = 80 and at 96 + 32 = 128.
    void entryFieldsSitAtTheirOffsets()
    {
        const PatchEntry e = sampleEntry();
        const QByteArray b = encoded(e);
        QCOMPARE(b.size(), 216);
        QCOMPARE(le(b, 0, 8), quint64(e.pathOffset));
        QCOMPARE(le(b, 8, 8), quint64(e.pathLength));
        QCOMPARE(le(b, 16, 8), quint64(e.contentOffset));
        QCOMPARE(le(b, 24, 8), quint64(e.contentSize));
        // the delta
        QCOMPARE(le(b, 32, 4), quint64(3));
        QCOMPARE(le(b, 36, 4), quint64(e.delta.flags));
        QCOMPARE(le(b, 40, 2), quint64(e.delta.similarity));
        QCOMPARE(le(b, 42, 2), quint64(2));
        QCOMPARE(b.mid(48, 20), oidBytes(e.delta.oldFile.id));
        QCOMPARE(le(b, 80, 8), e.delta.oldFile.size);
        QCOMPARE(le(b, 88, 4), quint64(e.delta.oldFile.flags));
        QCOMPARE(le(b, 92, 2), quint64(0100644));
        QCOMPARE(le(b, 94, 2), quint64(40));
        QCOMPARE(b.mid(96, 20), oidBytes(e.delta.newFile.id));
        QCOMPARE(le(b, 128, 8), e.delta.newFile.size);
        QCOMPARE(le(b, 136, 4), quint64(e.delta.newFile.flags));
        QCOMPARE(le(b, 140, 2), quint64(0100755));
        QCOMPARE(le(b, 142, 2), quint64(39));
        // the index entry
        QCOMPARE(le(b, 144, 4), quint64(0xFFFFFFFE));
        QCOMPARE(le(b, 148, 4), quint64(e.indexEntry.ctimeNanoseconds));
        QCOMPARE(le(b, 152, 4), quint64(e.indexEntry.mtimeSeconds));
        QCOMPARE(le(b, 156, 4), quint64(e.indexEntry.mtimeNanoseconds));
        QCOMPARE(le(b, 160, 4), quint64(e.indexEntry.dev));
        QCOMPARE(le(b, 164, 4), quint64(e.indexEntry.ino));
        QCOMPARE(le(b, 168, 4), quint64(0100755));
        QCOMPARE(le(b, 172, 4), quint64(1000));
        QCOMPARE(le(b, 176, 4), quint64(1001));
        QCOMPARE(le(b, 180, 4), quint64(e.indexEntry.fileSize));
        QCOMPARE(b.mid(184, 20), oidBytes(e.indexEntry.id));
        QCOMPARE(le(b, 204, 2), quint64(0x0123));
        QCOMPARE(le(b, 206, 2), quint64(0x4000));
        // padding and the three pointer fields are zero
        QVERIFY(allZero(b, 44, 48));
        QVERIFY(allZero(b, 68, 80));
        QVERIFY(allZero(b, 116, 128));
        QVERIFY(allZero(b, 208, 216));

        compareEntries(PatchUtils::decodePatchEntry(reinterpret_cast<const unsigned char *>(b.constData())), e);
    }

    void storedPointersAndPaddingAreIgnoredWhenRead()
    {
        // Spoils the 36 bytes that entryFieldsSitAtTheirOffsets expects to be zero. The decoded
        // entry must still match the sample, since a pointer taken over from a file would hold an
        // address that means nothing in this process.
        QByteArray b = encoded(sampleEntry());
        for (const auto &range : {std::make_pair(44, 48), std::make_pair(68, 80), std::make_pair(116, 128),
                                  std::make_pair(208, 216)}) {
            for (int i = range.first; i < range.second; ++i)
                b[i] = '\xA5';
        }
        compareEntries(PatchUtils::decodePatchEntry(reinterpret_cast<const unsigned char *>(b.constData())),
                       sampleEntry());
    }

    void indexEntryOfATreeEntry()
    {
        const git_oid id = oidOf(3);
        // Mode 0120000 is git's mode for a symbolic link. The last argument is the name's length
        // and goes into the low 12 bits of flags, which hold at most 4095. Times and file size are
        // unknown to a tree entry and come out as zero.
        const PatchIndexEntry short_ = PatchUtils::patchIndexEntryFor(0120000, id, 11);
        QCOMPARE(short_.mode, 0120000u);
        QCOMPARE(short_.flags, quint16(11));
        QVERIFY(git_oid_equal(&short_.id, &id));
        QCOMPARE(short_.ctimeSeconds, 0);
        QCOMPARE(short_.fileSize, 0u);
        QCOMPARE(PatchUtils::patchIndexEntryFor(0100644, id, 5000).flags, quint16(0x0FFF)); // name bits saturate
    }

    void checksumWordsAndPieces()
    {
        // The first 8 bytes take the place of the checksum field, which the sum leaves out; 4096
        // bytes, or 512 words, follow.
        QByteArray data(4096 + 8, '\0');
        QRandomGenerator random(42);
        for (char &c : data)
            c = static_cast<char>(random.generate());
        // Computes the sum the slow way, as the exclusive or of little-endian 8-byte words from
        // position 8 on, so the expected value does not come from the code under test.
        quint64 expected = 0;
        for (int i = 8; i < data.size(); i += 8)
            expected ^= le(data, i, 8);

        quint64 words = 0;
        QVERIFY(PatchUtils::xorChecksum(data.constData() + 8, &words, data.size() - 8));
        QCOMPARE(words, expected);
        // a length that is no multiple of the four-word stride
        quint64 shorter = 0;
        // 4096 - 24 bytes are 509 words, that is 127 strides of four and one word left over. The
        // expected value takes the last three words out of the full sum by applying them once
        // more, as x ^ x is 0.
        QVERIFY(PatchUtils::xorChecksum(data.constData() + 8, &shorter, data.size() - 8 - 24));
        QCOMPARE(shorter, expected ^ le(data, data.size() - 24, 8) ^ le(data, data.size() - 16, 8)
                              ^ le(data, data.size() - 8, 8));
        quint64 unchanged = 7;
        // 12 bytes are one word and a half. The call must refuse this length and leave the
        // caller's 7 as it was, not store the sum of the first word.
        QVERIFY(!PatchUtils::xorChecksum(data.constData(), &unchanged, 12));
        QCOMPARE(unchanged, quint64(7));

        // Pieces of any length at any position add up to the same value.
        for (int round = 0; round < 20; ++round) {
            PatchChecksum pieces;
            qint64 position = 8;
            while (position < data.size()) {
                // bounded(1, 40) yields 1 to 39, and qMin cuts the last piece so that it stops
                // exactly at the end of data.
                const qint64 length = qMin<qint64>(data.size() - position, random.bounded(1, 40));
                // The position is needed because a byte counts at place position % 8 of its word:
                // a piece that starts at 13 begins with the sixth byte of a word. Pieces may
                // therefore begin and end inside a word.
                pieces.add(position, data.constData() + position, length);
                position += length;
            }
            QCOMPARE(pieces.value(), expected);
        }
    }

    void pathRules_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("plain") << QByteArray("bin/tool.exe") << true;
        QTest::newRow("dot file") << QByteArray(".gitignore") << true;
        QTest::newRow("dots inside a name") << QByteArray("a/..b/c..") << true;
        // Only a whole component equal to .git is refused, in any mix of case; names that merely
        // contain it stay allowed.
        QTest::newRow("gitish name") << QByteArray("x/.github/y.git") << true;
        // The literal is split after \x9F because a hex escape takes in all hex digits that
        // follow, so the e would become part of it.
        QTest::newRow("non-ASCII") << QByteArray("Gr\xC3\xBC\xC3\x9F" "e/\xE3\x83\x95.txt") << true;
        // The limit of 4096 bytes is itself still accepted; 4097 is the first length refused.
        QTest::newRow("longest") << QByteArray(4096, 'a') << true;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("too long") << QByteArray(4097, 'a') << false;
        QTest::newRow("absolute") << QByteArray("/etc/passwd") << false;
        QTest::newRow("parent") << QByteArray("../outside") << false;
        QTest::newRow("inner parent") << QByteArray("a/../../b") << false;
        QTest::newRow("current") << QByteArray("./a") << false;
        QTest::newRow("empty component") << QByteArray("a//b") << false;
        QTest::newRow("trailing slash") << QByteArray("a/") << false;
        QTest::newRow(".git") << QByteArray(".git/config") << false;
        QTest::newRow(".GIT inner") << QByteArray("sub/.GiT/hooks/pre-commit") << false;
        QTest::newRow("backslash") << QByteArray("a\\..\\b") << false;
        QTest::newRow("drive") << QByteArray("C:/Windows/x") << false;
        QTest::newRow("colon") << QByteArray("file:stream") << false;
        // The length is passed because the constructor would otherwise stop at the zero byte and
        // the row would test the plain name "a".
        QTest::newRow("zero byte") << QByteArray("a\0b", 3) << false;
    }

    void pathRules()
    {
        QFETCH(QByteArray, path);
        QFETCH(bool, accepted);
        QString reason;
        QCOMPARE(PatchUtils::isAcceptablePath(path, &reason), accepted);
        QCOMPARE(reason.isEmpty(), accepted);
    }

    // The fuzz target's seeds (packages the writer made) validate; the inputs kept from fuzzing
    // are read to the end without a crash.
    void fuzzInputsAreReadSafely_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("seed");
        const QString source = qEnvironmentVariable("VM_SOURCE_DIR");
        if (source.isEmpty())
            QSKIP("VM_SOURCE_DIR is not set");
        for (const QString &folder : {QStringLiteral("corpus"), QStringLiteral("regressions")}) {
            const QDir dir(source + "/fuzz/" + folder);
            for (const QString &name : dir.entryList(QDir::Files | QDir::NoDotAndDotDot)) {
                if (!name.startsWith('.'))
                    QTest::newRow(qPrintable(folder + "/" + name)) << dir.filePath(name) << (folder == "corpus");
            }
        }
    }

    void fuzzInputsAreReadSafely()
    {
        QFETCH(QString, path);
        QFETCH(bool, seed);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        PatchHeader header;
        QString error;
        bool valid = PatchUtils::readHeader(&file, &header, &error);
        if (valid) {
            // The checksum covers the package from byte 8 to its end, so reading starts behind the
            // field that stores it.
            QVERIFY(file.seek(8));
            const QByteArray rest = file.readAll();
            quint64 checksum = 0;
            valid = PatchUtils::xorChecksum(rest.constData(), &checksum, rest.size()) && checksum == header.checksum;
        }
        valid = valid && PatchUtils::validatePackage(&file, header, &error);
        QString name;
        QByteArray tagName;
        QByteArray tagMessage;
        // These two calls run for invalid packages as well and their results are not checked; here
        // it matters only that they return.
        PatchUtils::readVersionName(&file, header, &name, &error);
        PatchUtils::readTagNameAndMessage(&file, header, &tagName, &tagMessage, &error);
        // A row from corpus must be valid. For a row from regressions valid is compared with
        // itself, so either outcome passes.
        QCOMPARE(valid, seed ? true : valid);
        if (!valid)
            return;
        // From here on the package has passed validation, so each entry must be readable and its
        // content complete, also for a regression input that turned out valid.
        PatchEntryReader reader(&file, header);
        for (quint32 i = 0; i < header.entryCount; ++i) {
            PatchEntry entry;
            QByteArray entryPath;
            QVERIFY2(reader.read(i, &entry, &entryPath, &error), qPrintable(error));
            if (entry.delta.status != PatchFormat::StatusDeleted) {
                QVERIFY(PatchUtils::seekEntryContent(&file, header, entry, &error));
                QCOMPARE(file.read(entry.contentSize).size(), int(entry.contentSize));
            }
        }
    }

    void readersReportWhatIsWrong()
    {
        QByteArray bytes(100, '\0');
        QBuffer shortFile(&bytes);
        QVERIFY(shortFile.open(QIODevice::ReadOnly));
        PatchHeader header;
        QString error;
        QVERIFY(!PatchUtils::readHeader(&shortFile, &header, &error));
        QCOMPARE(error, QStringLiteral("Could not read header"));

        PatchHeader unfinished = sampleHeader();
        unfinished.formatVersion = 0;
        QByteArray unfinishedBytes = encoded(unfinished);
        QBuffer unfinishedFile(&unfinishedBytes);
        QVERIFY(unfinishedFile.open(QIODevice::ReadOnly));
        QVERIFY(!PatchUtils::readHeader(&unfinishedFile, &header, &error));
        QCOMPARE(error, QStringLiteral("Package format Version 0"));

        PatchHeader one;
        one.entryCount = 1;
        PatchEntry entry;
        // With one entry the only valid index is 0, and 1 is the first one past the end. The index
        // 0xFFFFFFFF below would slip through a check that adds 1 in 32 bits, since that sum wraps
        // to 0.
        QVERIFY(!PatchUtils::readEntry(&unfinishedFile, one, 1, &entry, &error));
        QCOMPARE(error, QStringLiteral("AccessError Entry 1/1 outofbound"));
        QVERIFY(!PatchUtils::readEntry(&unfinishedFile, one, 0xFFFFFFFFu, &entry, &error));

        PatchEntry negative;
        negative.pathLength = -5;
        QByteArray path;
        QVERIFY(!PatchUtils::readEntryPath(&unfinishedFile, one, negative, &path, &error));
        QCOMPARE(error, QStringLiteral("Could not parse filename from file entry"));
        // Now the length is harmless and the offset is the largest qint64, so adding the two
        // overflows. The reader must refuse this without relying on the sum.
        negative.pathLength = 4;
        negative.pathOffset = std::numeric_limits<qint64>::max();
        QVERIFY(!PatchUtils::readEntryPath(&unfinishedFile, one, negative, &path, &error));
        PatchEntry content;
        content.contentSize = -1;
        QVERIFY(!PatchUtils::seekEntryContent(&unfinishedFile, one, content, &error));
        content.contentSize = 8;
        // The content would end at max - 2 + 8, which is 6 beyond the largest qint64, so an end
        // computed by plain addition cannot be trusted to show the error.
        content.contentOffset = std::numeric_limits<qint64>::max() - 2;
        QVERIFY(!PatchUtils::seekEntryContent(&unfinishedFile, one, content, &error));
    }
};

VM_TEST_GUILESS_MAIN(TestPatchFormat)
#include "tst_patchformat.moc"
