// Update packages end to end, through a worker in a thread of its own: a package written from
// version A to version B in one container and applied to another container that holds only A
// yields B's tree there; the version it adds is reproducible; every request ends with its one
// final answer.
#include "ContainerFixture.h"
#include "FileSizeLimit.h"
#include "PackageWorkerRig.h"
#include "TestEnvironment.h"

#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cerrno>
#include <functional>

namespace {

using Step = std::function<void(ContainerFixture &)>;

// One row of roundTrip_data. With withMessage false, commitTarget ignores message and makes the
// tag without one. The tags must differ from row to row, because the rows share both containers
// and their versions pile up there.
struct Change {
    Step target;         // turns version A's working directory into version B
    QString tag;         // B's tag
    QString message;     // B's tag message
    bool withMessage = true;
};

// Drops the snapshot line of one tag so that the rest can be compared with an earlier snapshot.
// The space that ends the prefix matters: without it, removing the tag B would also remove B-link
// and B-file.
QStringList withoutTagRef(const QStringList &snapshot, const QString &tag)
{
    QStringList lines;
    const QString prefix = QStringLiteral("file refs/tags/") + tag + QLatin1Char(' ');
    for (const QString &line : snapshot) {
        if (!line.startsWith(QStringLiteral("ref ") + prefix))
            lines << line;
    }
    return lines;
}

// The same size and seed give the same bytes on each call. Version A relies on this: it is built
// once per container, and both builds must end in the same tree.
QByteArray randomBytes(int size, quint32 seed)
{
    QByteArray bytes(size, '\0');
    QRandomGenerator random(seed);
    for (char &c : bytes)
        c = static_cast<char>(random.generate());
    return bytes;
}

// The text after the tag object's header; empty for a tag without message.
QString tagMessage(const ContainerFixture &container, const QString &tag)
{
    const QString object = container.git({"cat-file", "tag", tag});
    // The first blank line ends the tag object's header. Blank lines further down belong to the
    // message and are kept, since only the first match counts.
    const int blank = object.indexOf("\n\n");
    return blank < 0 ? QString() : object.mid(blank + 2);
}

void commitTarget(ContainerFixture &container, const Change &change)
{
    if (change.withMessage)
        container.commitVersion(change.tag, change.message);
    else
        container.commitVersionWithoutTagMessage(change.tag);
}

} // namespace

// Needed by addColumn<Change> and QFETCH, which carry the row in a QVariant. The macro specializes
// a Qt template, so it has to stand at global scope, outside the unnamed namespace, and after
// Change is complete.
Q_DECLARE_METATYPE(Change)

// Version A of the round trips: files, an empty file, an executable-to-be and a link.
void buildVersionA(ContainerFixture &c)
{
    c.writeFile("kit/readme.txt", "version A\n");
    c.writeFile("kit/data.bin", randomBytes(5000, 1));
    c.writeFile("kit/tools/run.sh", "#!/bin/sh\necho run\n");
    c.writeFile("kit/tools/old.txt", "old\n");
    c.writeFile("kit/empty.txt", QByteArray());
    // The link's target is relative to the folder of the link, so it leads to kit/tools/run.sh.
    c.makeLink("kit/current", "tools/run.sh");
    c.commitVersion("A", "version A");
}

class TestPatchRoundTrip : public QObject
{
    Q_OBJECT

    QTemporaryDir m_packages;
    // The round trips share one source container (A plus one target version per row) and one
    // destination that holds A: every apply adds only objects and its own tag.
    ContainerFixture *m_source = nullptr;
    ContainerFixture *m_destination = nullptr;
    // Opened on the source container; roundTrip uses it to write the packages.
    PackageWorkerRig *m_writer = nullptr;
    // Opened on the destination container; roundTrip uses it to check and apply the packages.
    PackageWorkerRig *m_applier = nullptr;

    // Joins the names and creates nothing, so a name with folders in it leads to a place that does
    // not exist. answerSequences uses that to get a package that cannot be written.
    QString packagePath(const QString &name) const { return m_packages.path() + QLatin1Char('/') + name; }

private slots:
    void initTestCase()
    {
        m_source = new ContainerFixture;
        buildVersionA(*m_source);
        m_destination = new ContainerFixture;
        buildVersionA(*m_destination);
        // The precondition of the round trips: a package describes the way from one tree to
        // another, so both containers must hold the very same tree as A. The tags and commits
        // around it may differ.
        QCOMPARE(m_destination->treeOf("A"), m_source->treeOf("A"));
        m_writer = new PackageWorkerRig(m_source->path());
        m_applier = new PackageWorkerRig(m_destination->path());
        QVERIFY(m_writer->isOpen() && m_applier->isOpen());
    }

    void cleanupTestCase()
    {
        // The rigs were opened on the containers' paths, so they go before the containers. If
        // initTestCase stopped early, the pointers not yet set are null and delete does nothing.
        delete m_writer;
        delete m_applier;
        delete m_source;
        delete m_destination;
    }

    void roundTrip_data()
    {
        QTest::addColumn<Change>("change");
        QTest::newRow("additions") << Change{[](ContainerFixture &c) {
                                                 c.writeFile("kit/new.txt", "new\n");
                                                 c.writeFile("newdir/sub/blob.bin", randomBytes(3000, 2));
                                             },
                                             "B-additions", "adds files", true};
        QTest::newRow("modifications") << Change{[](ContainerFixture &c) {
                                                     c.writeFile("kit/readme.txt", "version B\n");
                                                     // Flips one bit in the middle of the 5000 bytes. The
                                                     // size stays the same, so the change can be seen
                                                     // from the content alone.
                                                     QByteArray data = c.readFile("kit/data.bin");
                                                     data[100] = static_cast<char>(data[100] ^ 1);
                                                     c.writeFile("kit/data.bin", data);
                                                 },
                                                 "B-modifications", "changes files", true};
        QTest::newRow("deletions") << Change{[](ContainerFixture &c) {
                                                 c.removePath("kit/readme.txt");
                                                 c.removePath("kit/tools");
                                             },
                                             "B-deletions", "removes files and a folder", true};
        QTest::newRow("file becomes link") << Change{[](ContainerFixture &c) {
                                                         c.removePath("kit/tools/old.txt");
                                                         // The path stays and its type changes from file to
                                                         // link. Seen from kit/tools the target is
                                                         // kit/readme.txt.
                                                         c.makeLink("kit/tools/old.txt", "../readme.txt");
                                                     },
                                                     "B-link", "a link now", true};
        QTest::newRow("link becomes file") << Change{[](ContainerFixture &c) {
                                                         c.removePath("kit/current");
                                                         c.writeFile("kit/current", "a file again\n");
                                                     },
                                                     "B-file", "a file now", true};
        QTest::newRow("executable bit") << Change{[](ContainerFixture &c) {
                                                      // Writes the same bytes back with the executable
                                                      // flag set, so the file's blob stays the same and
                                                      // only the mode in the tree changes.
                                                      c.writeFile("kit/tools/run.sh", c.readFile("kit/tools/run.sh"), true);
                                                  },
                                                  "B-executable", "runnable", true};
        QTest::newRow("empty files") << Change{[](ContainerFixture &c) {
                                                   // Covers the three ways an empty file can take part:
                                                   // one is added, one with content becomes empty, and
                                                   // one that was empty gets content.
                                                   c.writeFile("kit/also-empty", QByteArray());
                                                   c.writeFile("kit/readme.txt", QByteArray());
                                                   c.writeFile("kit/empty.txt", "filled\n");
                                               },
                                               "B-empty", "empty files", true};
        QTest::newRow("deep paths") << Change{[](ContainerFixture &c) {
                                                  QString deep = QStringLiteral("kit");
                                                  // Builds forty nested folders, level0 to level39.
                                                  // With the file name the path comes to 322 bytes in
                                                  // the package's path table.
                                                  for (int i = 0; i < 40; ++i)
                                                      deep += QStringLiteral("/level%1").arg(i);
                                                  c.writeFile(deep + "/deep.txt", "deep\n");
                                              },
                                              "B-deep", "deep", true};
        QTest::newRow("non-ASCII paths and tag") << Change{[](ContainerFixture &c) {
                                                               // Folder, file, tag and message are all outside
                                                               // ASCII in this row, so names must survive the way
                                                               // through the package in UTF-8.
                                                               c.writeFile(QStringLiteral("kit/Grüße/ファイル.txt"), "hallo\n");
                                                               c.removePath("kit/empty.txt");
                                                           },
                                                           QStringLiteral("versión-β"),
                                                           QStringLiteral("Änderung ✓"), true};
        QTest::newRow("file names as bytes") << Change{[](ContainerFixture &c) {
                                                          // The byte E9 alone is not valid UTF-8, and decoding
                                                          // it to a QString turns it into U+FFFD, which is EF
                                                          // BF BD when written back. The two caf names would
                                                          // then fall together, and so would the two x names.
                                                          // The last name has 250 + 5 = 255 bytes, the usual
                                                          // limit for one file name on Linux; the same
                                                          // replacement would make it 257.
                                                          const QByteArray names[] = {
                                                              "caf\xef\xbf\xbd.txt", "caf\xe9.txt", "x\xff.txt",
                                                              "x\xef\xbf\xbd.txt", "line\nfeed.txt",
                                                              QByteArray(250, 'n') + "\xe9.txt"};
                                                          // Each file holds its own name as content, so two
                                                          // files that were mixed up would give another tree.
                                                          for (const QByteArray &name : names)
                                                              c.writeFileBytes("kit/" + name, name + '\n');
                                                          // Here the folder's name is the one that is not
                                                          // UTF-8, which puts the odd byte in front of a slash
                                                          // inside the path.
                                                          c.writeFileBytes("d\xe9/inner.txt", "inner\n");
                                                      },
                                                      "B-bytes", "names that are not UTF-8", true};
        QTest::newRow("tag without message") << Change{[](ContainerFixture &c) {
                                                           c.writeFile("kit/readme.txt", "no message\n");
                                                       },
                                                       "B-no-message", QString(), false};
        QTest::newRow("all at once") << Change{[](ContainerFixture &c) {
                                                   c.writeFile("kit/readme.txt", "changed\n");
                                                   c.removePath("kit/tools/old.txt");
                                                   c.makeLink("kit/tools/old.txt", "run.sh");
                                                   c.writeFile("kit/tools/run.sh", c.readFile("kit/tools/run.sh"), true);
                                                   c.writeFile("kit/z/added.bin", randomBytes(70000, 3));
                                                   c.removePath("kit/data.bin");
                                                   // The link has to go first: a folder of the same
                                                   // name can be made only once nothing is left at
                                                   // kit/current. The version then has a folder where A
                                                   // had a link.
                                                   c.removePath("kit/current");
                                                   c.writeFile("kit/current/now-a-folder.txt", "x\n");
                                               },
                                               "2.0.1", "several\nlines\n", true};
    }

    void roundTrip()
    {
        QFETCH(Change, change);
        ContainerFixture &source = *m_source;
        ContainerFixture &destination = *m_destination;

        // Back to A's working directory, then the row's version B.
        source.git({"reset", "-q", "--hard", "A"});
        // The hard reset leaves untracked files alone. This removes them, with whole folders (-d)
        // and ignored files (-x), so nothing of an earlier row gets into this row's version.
        source.git({"clean", "-q", "-f", "-d", "-x"});
        change.target(source);
        commitTarget(source, change);
        // The row's name makes the file name, with spaces replaced: "all at once" gives
        // all_at_once.mgr. Each row thus has a package of its own.
        const QString package = packagePath(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_') + ".mgr");
        // The numbers are the final states of the worker: writing ends with 10 or fails with 11,
        // checking ends with 14 or fails with 13, applying ends with 17 or fails with 16.
        QCOMPARE(m_writer->create(payloadFor(source, "A", change.tag, package)), 10);
        // The argument of logLines is the level: 1 carries information, 2 warnings and 3 errors. A
        // request that succeeded must not have logged an error on the way.
        QCOMPARE(m_writer->recorder.logLines(3), QStringList());
        QCOMPARE(m_writer->recorder.logLines(1), QStringList{"UpdatePackage sucsessfully written to " + package});

        PackageWorkerRig &rig = *m_applier;
        QCOMPARE(rig.check(package), 14);
        const QStringList before = destination.snapshot();
        QCOMPARE(rig.apply(package), 17);
        QCOMPARE(rig.recorder.logLines(3), QStringList());
        QCOMPARE(rig.recorder.logLines(1), QStringList{"New Version added"});

        // A git tree id is a hash over names, modes and contents of everything below it, so equal
        // ids mean equal versions down to the last file.
        QCOMPARE(destination.treeOf(change.tag), source.treeOf(change.tag));
        QCOMPARE(tagMessage(destination, change.tag), tagMessage(source, change.tag));
        // Only the new tag: HEAD, the branch, the index file and the working directory as before.
        const QStringList after = destination.snapshot();
        // Both comparisons are needed. The count proves that exactly one line was added, and the
        // next one that this line is the new tag and that the others kept their values.
        QCOMPARE(after.size(), before.size() + 1);
        QCOMPARE(withoutTagRef(after, change.tag), before);
    }

    void destinationStaysConsistent()
    {
        // Runs after the rows of roundTrip, as Qt Test calls the slots in the order of their
        // declaration, and so examines the objects that all the applied packages have left behind.
        // The exit status of git is what counts.
        int fsck = 0;
        m_destination->git({"fsck", "--no-dangling", "--no-progress"}, &fsck);
        QCOMPARE(fsck, 0);
    }

    void versionsAreReproducible()
    {
        ContainerFixture source;
        source.writeFile("a.txt", "a\n");
        source.commitVersion("A");
        source.writeFile("b.txt", "b\n");
        source.commitVersion("B", "the B version");
        const QString package = packagePath("reproducible.mgr");
        {
            // The inner block closes the writer's rig before the package is applied elsewhere.
            PackageWorkerRig writer(source.path());
            QCOMPARE(writer.create(payloadFor(source, "A", "B", package)), 10);
        }

        QStringList ids[2];
        ContainerFixture destinations[2];
        for (int i = 0; i < 2; ++i) {
            destinations[i].writeFile("a.txt", "a\n");
            // The two destinations give their A different tag messages but the same tree. The ids
            // of B must come out equal all the same, so nothing of the destination's own history
            // may enter the new commit.
            destinations[i].commitVersion("A", QStringLiteral("destination %1").arg(i));
            PackageWorkerRig rig(destinations[i].path());
            QCOMPARE(rig.apply(package), 17);
            // Takes the id of the tag object itself and then the id of the commit it leads to,
            // because each is a hash of its own and could differ alone.
            ids[i] << destinations[i].git({"rev-parse", "refs/tags/B"}).trimmed()
                   << destinations[i].git({"rev-parse", "B^{commit}"}).trimmed();
        }
        QCOMPARE(ids[0], ids[1]);
        // The commit has no parent line, an empty name and address, and time 0. Its id therefore
        // depends on nothing but the tree and the message, which both come from the package.
        QCOMPARE(destinations[0].git({"cat-file", "commit", "B"}),
                 "tree " + source.treeOf("B") + "\nauthor  <> 0 +0000\ncommitter  <> 0 +0000\n\nthe B version\n");
        QVERIFY(destinations[0].git({"cat-file", "tag", "B"}).endsWith("\ntagger  <> 0 +0000\n\nthe B version\n"));

        // A second apply finds the content present and makes the very same commit and tag.
        PackageWorkerRig again(destinations[0].path());
        const QStringList before = destinations[0].snapshot();
        QCOMPARE(again.apply(package), 17);
        QCOMPARE(again.recorder.logLines(1),
                 (QStringList{"The container already holds this version's content", "New Version Info added"}));
        // The tag is written again with the same id, so even the line of refs/tags/B stays equal.
        QCOMPARE(destinations[0].snapshot(), before);
    }

    void targetPresentUnderAnotherNameNeedsNoOrigin()
    {
        ContainerFixture source;
        source.writeFile("a.txt", "a\n");
        source.commitVersion("A");
        source.writeFile("b.txt", "b\n");
        source.commitVersion("B");
        const QString package = packagePath("present.mgr");
        {
            PackageWorkerRig writer(source.path());
            QCOMPARE(writer.create(payloadFor(source, "A", "B", package)), 10);
        }
        // The destination has B's content under another name and not A at all.
        ContainerFixture destination;
        destination.writeFile("a.txt", "a\n");
        destination.writeFile("b.txt", "b\n");
        destination.commitVersion("other");
        PackageWorkerRig rig(destination.path());
        // The package lists only changes against A, which this container lacks. It can still be
        // applied because the target tree is already there, and then no origin is needed to build
        // it.
        QCOMPARE(rig.apply(package), 17);
        QCOMPARE(destination.treeOf("B"), destination.treeOf("other"));
        // The tree is shared, but B gets a commit of its own and does not simply point at the
        // commit of the other version.
        QVERIFY(destination.git({"rev-parse", "B^{commit}"}) != destination.git({"rev-parse", "other^{commit}"}));
    }

    void answerSequences()
    {
        ContainerFixture source;
        source.writeFile("a.txt", "a\n");
        source.commitVersion("A");
        source.writeFile("a.txt", "changed\n");
        source.writeFile("b.txt", "b\n");
        source.writeFile("c.txt", "c\n");
        // The markup in the version name shows how text is passed on: the info answer further down
        // is expected to contain the name unescaped.
        source.commitVersion("B<i>", "B");
        const QString package = packagePath("sequence.mgr");

        PackageWorkerRig rig(source.path());
        // write
        QCOMPARE(rig.create(payloadFor(source, "A", "B<i>", package)), 10);
        // This is a reference to the recorder's live list, not a copy. The rig starts it afresh
        // with the next request, so the checks on it must stand before the next call.
        const QStringList &written = rig.recorder.answers;
        QCOMPARE(written.mid(0, 4), (QStringList{"text Prepare", "range 0..100", "value 0", "text Calculate deltas"}));
        QVERIFY(written.contains("text Write Deltas"));
        QVERIFY(written.contains("text Write package"));
        QCOMPARE(written.last(), QStringLiteral("state 10"));
        QCOMPARE(rig.recorder.states, QList<int>{10});

        // check
        QCOMPARE(rig.check(package), 14);
        const QStringList &checked = rig.recorder.answers;
        QCOMPARE(checked.first(), QStringLiteral("text Verify Checksum"));
        QVERIFY(checked.contains("log 1 Checksum valid"));
        // Counts files, not folders: b.txt and c.txt are new, a.txt is modified. The hash is the
        // id of the target tree, not of a commit or tag.
        const QString info = "Name: B<i>\nVersionhash: " + source.treeOf("B<i>") + "\nNew: 2\nModified: 1\nDeleted: 0\n";
        // The info comes directly before the final state, so whoever waits for the state already
        // has the text.
        QCOMPARE(checked.mid(checked.size() - 2), (QStringList{"info " + info, "state 14"}));
        QCOMPARE(rig.recorder.states, QList<int>{14});

        // apply: the content is there already (it is the source container)
        QCOMPARE(rig.apply(package), 17);
        QCOMPARE(rig.recorder.answers.last(), QStringLiteral("state 17"));
        QCOMPARE(rig.recorder.states, QList<int>{17});

        // failures: one final state each, after an error line
        const QString missing = packagePath("missing<b>.mgr");
        QCOMPARE(rig.check(missing), 13);
        // The system's text for the error is fetched at run time, since its wording depends on the
        // platform and the language.
        const QString noSuchFile = ": " + qt_error_string(ENOENT);
        // The path in this message is HTML-escaped, so <b> appears as &lt;b&gt;. The last two
        // answers must be the error line and then the state, in this order.
        QCOMPARE(rig.recorder.answers.mid(rig.recorder.answers.size() - 2),
                 (QStringList{"log 3 Could not open file : " + missing.toHtmlEscaped() + noSuchFile, "state 13"}));
        QVERIFY(rig.recorder.versionInfos.isEmpty());
        QCOMPARE(rig.apply(missing), 16);
        QCOMPARE(rig.recorder.answers.mid(rig.recorder.answers.size() - 2),
                 (QStringList{"log 3 Could not open file : " + missing.toHtmlEscaped() + noSuchFile, "state 16"}));
        const QString unwritable = packagePath("no/such/folder/x.mgr");
        QCOMPARE(rig.create(payloadFor(source, "A", "B<i>", unwritable)), 11);
        QCOMPARE(rig.recorder.answers.mid(rig.recorder.answers.size() - 2),
                 (QStringList{"log 3 Could not open File " + unwritable + noSuchFile, "state 11"}));
        // With an empty path the message ends after "File " and carries no system reason.
        QCOMPARE(rig.create(payloadFor(source, "A", "B<i>", QString())), 11);
        QCOMPARE(rig.recorder.logLines(3), QStringList{"Could not open File "});
    }

    // A failure of the system while a package is checked or applied names the file and the
    // system's reason after the fixed text.
    void systemFailuresNameFileAndReason_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("text");   // the line starts with it
        QTest::addColumn<QString>("reason"); // it ends with it
        // These two failures are tried with both requests, as checking and applying each begin by
        // opening the package and reading its header. The rows about a full object store follow
        // for apply alone.
        for (const QString request : {"check", "apply"}) {
            QTest::addRow("%s, no such file", qPrintable(request))
                << request << "missing" << "Could not open file : " << qt_error_string(ENOENT);
            QTest::addRow("%s, read error", qPrintable(request))
                << request << "read error" << "Could not read header /proc/self/mem" << qt_error_string(EIO);
        }
        QTest::newRow("apply, object store full")
            << "apply" << "store full" << "Could not insert object b.txt (object " << qt_error_string(EFBIG);
        // The store fills up while a large object is written: libgit2 reports that write's
        // failure without a text of its own.
        QTest::newRow("apply, object store full during a large object")
            << "apply" << "store full, large" << "Could not insert object b.txt (object " << qt_error_string(EFBIG);
    }

    void systemFailuresNameFileAndReason()
    {
        QFETCH(QString, request);
        QFETCH(QString, scenario);
        QFETCH(QString, text);
        QFETCH(QString, reason);
        ContainerFixture source;
        source.writeFile("a.txt", "a\n");
        source.commitVersion("A");
        QByteArray large;
        if (scenario == "store full, large") {
            // Content that compresses poorly, so the object outgrows the limit while it is written.
            quint32 value = 1;
            // Makes 64 KiB from a simple generator whose arithmetic wraps at 32 bits, the same in
            // each run. The top byte of each value is kept, which gives data that zlib can hardly
            // shrink below the limit of 4096 bytes.
            for (int i = 0; i < 64 * 1024; ++i) {
                value = value * 1664525u + 1013904223u;
                large.append(char(value >> 24));
            }
        }
        source.writeFile("b.txt", large.isEmpty() ? QByteArray("b\n") : large);
        source.commitVersion("B");
        // Not const, because two scenarios put another path in its place. The package is written
        // in any case and is then simply not used.
        QString package = packagePath("system.mgr");
        {
            PackageWorkerRig writer(source.path());
            QCOMPARE(writer.create(payloadFor(source, "A", "B", package)), 10);
        }
        ContainerFixture destination;
        destination.writeFile("a.txt", "a\n");
        destination.commitVersion("A");
        PackageWorkerRig rig(destination.path());
        if (scenario == "missing")
            package = packagePath("no-such.mgr");
        else if (scenario == "read error")
            package = QStringLiteral("/proc/self/mem"); // reading its first page fails with EIO
        int state = 0;
        if (scenario.startsWith("store full")) {
            // The block keeps the limit to the apply alone: the containers and the package are
            // finished before it, and git is run again after it. A limit of 0 fails at the first
            // byte; 4096 lets a large object begin and then fails in the middle.
            FileSizeLimit fullDisk(scenario == "store full" ? 0 : 4096);
            state = rig.apply(package);
        } else {
            state = request == "check" ? rig.check(package) : rig.apply(package);
        }
        QCOMPARE(state, request == "check" ? 13 : 16);
        const QStringList errors = rig.recorder.logLines(3);
        // One failure gives one error line. A second line, for instance from a caller that reports
        // the same error again, would fail here.
        QCOMPARE(errors.size(), 1);
        const QString line = errors.first();
        // The line is checked in three parts: the fixed text at its start, the package path or
        // object id inside it, and the system's reason at its end.
        QVERIFY2(line.startsWith(text), qPrintable(line));
        // The package, or the object and the path it was to be stored for; then the reason.
        if (scenario.startsWith("store full"))
            QVERIFY2(line.contains(source.git({"rev-parse", "B:b.txt"}).trimmed() + "): "), qPrintable(line));
        else
            QVERIFY2(line.contains(package + ": "), qPrintable(line));
        QVERIFY2(line.endsWith(": " + reason), qPrintable(line));
    }

    // The window's thread works with the repository's index object too: writing and applying a
    // package must leave it as it is in memory, not only on disk.
    void sharedIndexStaysAsItWas()
    {
        ContainerFixture source;
        source.writeFile("a.txt", "a\n");
        source.commitVersion("A");
        source.writeFile("a.txt", "changed\n");
        source.writeFile("b.txt", "b\n");
        source.commitVersion("B");
        ContainerFixture destination;
        destination.writeFile("a.txt", "a\n");
        destination.commitVersion("A");
        const QString package = packagePath("index.mgr");
        PackageWorkerRig writer(source.path());
        PackageWorkerRig applier(destination.path());

        // a.txt's blob ("a\n"), present in both containers
        const QByteArray markerBlob = source.git({"rev-parse", "A:a.txt"}).trimmed().toLatin1();
        // git_repository_index hands out the index object that the repository itself keeps, with
        // one more reference. git_index_free gives back only that reference, so the entry stays in
        // the shared object. It is never written to disk, which makes it vanish if anyone reloads
        // or replaces the index.
        const auto addMarker = [&markerBlob](git_repository *repo) {
            git_index *index = nullptr;
            if (git_repository_index(&index, repo) != 0)
                return false;
            git_index_entry entry = {};
            entry.mode = GIT_FILEMODE_BLOB;
            git_oid_fromstr(&entry.id, markerBlob.constData());
            entry.path = "only-in-memory";
            const bool added = git_index_add(index, &entry) == 0;
            git_index_free(index);
            return added;
        };
        // Returns one number for three cases: -1 when the index cannot be opened, 0 when the
        // marker is gone, and otherwise the count of entries. Comparing it before and after thus
        // shows a lost marker as well as entries added or removed by the worker.
        const auto markerCount = [](git_repository *repo) {
            git_index *index = nullptr;
            if (git_repository_index(&index, repo) != 0)
                return -1;
            const int count = git_index_get_bypath(index, "only-in-memory", 0) ? int(git_index_entrycount(index)) : 0;
            git_index_free(index);
            return count;
        };
        QVERIFY(addMarker(writer.host.repoContext.repo));
        QVERIFY(addMarker(applier.host.repoContext.repo));
        const int writerEntries = markerCount(writer.host.repoContext.repo);
        const int applierEntries = markerCount(applier.host.repoContext.repo);
        // A value above 1 means the marker and at least one tracked file. With less, the later
        // comparison could pass on an index that was empty or failed to open.
        QVERIFY(writerEntries > 1 && applierEntries > 1);

        QCOMPARE(writer.create(payloadFor(source, "A", "B", package)), 10);
        QCOMPARE(applier.apply(package), 17);
        QCOMPARE(markerCount(writer.host.repoContext.repo), writerEntries);
        QCOMPARE(markerCount(applier.host.repoContext.repo), applierEntries);
        QCOMPARE(destination.treeOf("B"), source.treeOf("B"));
    }

    // A package whose version name the container already gives to other content: the check
    // says so, the apply refuses before it writes anything, and once that version is deleted the
    // package applies.
    void versionOfTheSameNameWithOtherContentStays_data()
    {
        // The worker can reach the target in two ways, from the origin A or because the content is
        // already present. The refusal must hold for both.
        QTest::addColumn<bool>("originPresent");
        QTest::newRow("origin present") << true;
        QTest::newRow("target present under another name") << false;
    }
    void versionOfTheSameNameWithOtherContentStays()
    {
        QFETCH(bool, originPresent);
        ContainerFixture source;
        source.writeFile("a.txt", "a\n");
        source.commitVersion("A");
        source.writeFile("b.txt", "b\n");
        source.commitVersion("B");
        // The flag becomes 1 or 0 in the file name, which keeps the packages of the two rows apart
        // in the shared folder.
        const QString package = packagePath(QStringLiteral("samename-%1.mgr").arg(originPresent));
        {
            PackageWorkerRig writer(source.path());
            QCOMPARE(writer.create(payloadFor(source, "A", "B", package)), 10);
        }
        ContainerFixture destination;
        destination.writeFile("a.txt", "a\n");
        if (originPresent) {
            destination.commitVersion("A");
        } else {
            destination.writeFile("b.txt", "b\n");
            destination.commitVersion("other");
            // Makes sure that this row really starts with the package's target in the container.
            QCOMPARE(destination.treeOf("other"), source.treeOf("B"));
        }
        // The extra file gives the container's own B another tree than the package's B, which is
        // what turns the equal name into a conflict.
        destination.writeFile("c.txt", "the container's own B\n");
        destination.commitVersion("B", "own B");
        const QString ownTree = destination.treeOf("B");
        const QString ownTag = destination.refId("refs/tags/B");
        // The hash in the text is that of the version the container holds, not the one in the
        // package.
        const QString conflict = QStringLiteral("Version B already exists with other content (Versionhash %1); "
                                                "delete version B first to replace it")
                                     .arg(ownTree);

        PackageWorkerRig rig(destination.path());
        // A conflict does not make the check fail. The package itself is sound, so the state is
        // 14, and the conflict appears in the info text and as a warning.
        QCOMPARE(rig.check(package), 14);
        QCOMPARE(rig.recorder.versionInfos.size(), 1);
        QVERIFY2(rig.recorder.versionInfos.first().startsWith("Name: B\n"), qPrintable(rig.recorder.versionInfos.first()));
        QVERIFY2(rig.recorder.versionInfos.first().endsWith("Conflict: " + conflict + "\n"),
                 qPrintable(rig.recorder.versionInfos.first()));
        QCOMPARE(rig.recorder.logLines(2), QStringList{conflict});

        const QStringList before = destination.snapshot();
        // Counts the stored objects. An object written before the refusal would have no ref
        // pointing to it, and this count would still show it.
        const QString objectsBefore = destination.git({"count-objects", "-v"});
        QCOMPARE(rig.apply(package), 16);
        // value(0) gives an empty string if no error was logged, so the comparison fails cleanly
        // instead of reading past the end of the list.
        QCOMPARE(rig.recorder.logLines(3).value(0), conflict);
        QCOMPARE(rig.recorder.logLines(1), QStringList());
        QCOMPARE(destination.snapshot(), before);
        QCOMPARE(destination.git({"count-objects", "-v"}), objectsBefore);
        QCOMPARE(destination.refId("refs/tags/B"), ownTag);

        // Deleting the version first allows the replacement.
        destination.git({"tag", "-d", "B"});
        // Deleting the tag is enough to end the conflict; the old commit and its objects may stay
        // in the store.
        QCOMPARE(rig.check(package), 14);
        QVERIFY(!rig.recorder.versionInfos.first().contains("Conflict"));
        QCOMPARE(rig.apply(package), 17);
        QCOMPARE(destination.treeOf("B"), source.treeOf("B"));
    }

    void twoRequestsRunOneAfterTheOther()
    {
        ContainerFixture source;
        source.writeFile("a.txt", "a\n");
        source.commitVersion("A");
        source.writeFile("b.txt", "b\n");
        source.commitVersion("B");
        const QString package = packagePath("queued.mgr");
        PackageWorkerRig rig(source.path());
        // The signals are emitted directly here and not through the rig's create() and check(), so
        // the recorder has to be cleared by hand.
        rig.recorder.clear();
        emit rig.requester.doCreateButtonClicked(payloadFor(source, "A", "B", package));
        // Sent without waiting for the first answer. The file to check is the one the first
        // request is still to write, so state 14 can come only if the check starts after the
        // writing is done.
        emit rig.requester.doCheckPatchFile(package);
        // Keeps the event loop running until both final answers have arrived, for at most 60
        // seconds; the order of the states is then compared as a whole.
        QTRY_COMPARE_WITH_TIMEOUT(rig.recorder.finalCount, 2, 60000);
        QCOMPARE(rig.recorder.states, (QList<int>{10, 14}));
    }
};

VM_TEST_GUILESS_MAIN(TestPatchRoundTrip)
#include "tst_patchroundtrip.moc"
