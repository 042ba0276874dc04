// Verify, reset and switch against git's command line on randomly damaged copies of one large
// container.
//
// One container of over 6,000 files with three versions (v1, v2 and v2g) is built per process
// with git fast-import; v1 and v2 differ in content (same and other sizes), modes, files that
// become folders or links and back, removed and added folders, and their ".gitignore" (v2 adds
// "*.tmp"); v2g is v2 with a gitlink (a submodule entry that is not set up). Every seed makes two
// pairs of identical copies (one for a reset, one for a switch to the other version), damages
// both copies of a pair with the same random mix of changes, and then lets the engine work on one
// copy through the worker's requests while git works on the other:
//   verify  the engine's status list, each entry written as git's short status writes it,
//           against "git status --porcelain=v1 -z" (before and after the reset or switch);
//   reset   the engine's reset against "git reset --hard && git clean -fd";
//   switch  the engine's switch against "git reset --hard <tag> && git clean -fd".
// The git copy carries the program's in-memory ignore rules as ".git/info/exclude". Afterwards
// both copies must agree in every working-directory entry, in "git ls-files -s", in
// "git status --porcelain --ignored", in HEAD, and nothing outside either container (targets of
// links and partners of hard links) may have changed. An engine that reports success must have
// produced git's result; a reported failure is accepted only where git failed too. Where the
// damage made the index unreadable, git's side first builds its index anew from HEAD, as the
// engine is to do, and a verification must fail where git's status fails.
//
// How the engine's status entries read as git's short status lines:
// - libgit2 keeps a path that is staged as deleted and present in the working directory in one
//   entry (index deleted, working directory new); git writes two lines ("D " and "??").
// - libgit2 lists a folder that stands where the index has a file as untracked ("?? f/" next
//   to " D f"); git leaves such a folder out of its status. Those lines are dropped.
// - Both detect renames between HEAD and the index (the verification asks libgit2 for them, git
//   does it by default) and write them as "R  new <- old".
//
// The damage is a list of steps of named kinds (see Kind); each line of a seed's damage list
// starts with its kind's name. VM_EQUIV_KINDS (names separated by commas or spaces) turns on only
// the kinds it names, VM_EQUIV_SKIP_KINDS turns off those it names; by default every kind is on.
// Each step draws its kind from random numbers of its own, so a kind turned off leaves the other
// steps of a seed as they were.
//
// A container of another shape, one like a real toolchain ("toolchain"), is the same container
// with static libraries of several MB, links among them (a chain of library links, links to
// folders, a loop), deep header folders, and, as a build leaves them, ignored build outputs
// ("*.o", ".*.o.cmd") next to every second file and an untracked folder holding a repository
// (both kept by every reset and switch). VM_EQUIV_SHAPES names the shapes the seeds take in turn
// (seed modulo their number; default "kit" alone, which CI runs); a shape's container is built
// when its first seed comes.
//
// The seed also picks the version the copies start from and how the checkout finds its paths
// (the program's settings, the narrowed checkout forced with few threads, or the checkout over
// everything), in turn. The run counts the verifications that took the threads and the checkouts
// that took the narrowed path, prints the counts, and fails when none took them although the
// container's size or the settings call for them (fastPathsRan).
//
// VM_EQUIV_SEEDS says how many seeds run (default 3; 1 in the sanitizer build), starting at
// VM_EQUIV_FIRST_SEED (default 1). Every seed prints its number and the kinds of its damage, and,
// when something differs, the damage it did and the first differences;
// "VM_EQUIV_FIRST_SEED=<seed> VM_EQUIV_SEEDS=1" repeats exactly that run. A request the engine
// does not answer within VM_EQUIV_ANSWER_SECONDS (default 300) ends the test with the damage
// that led to it. bench/equivalence.sh runs many seeds.
#include "ContainerFixture.h"
#include "GitHolders.h"
#include "RepositoryContext.h"
#include "RevList.h"
#include "NonFileEntryMaker.h"
#include "ProcessRun.h"
#include "TestEnvironment.h"
#include "Worker.h"
#include "WorkerHost.h"
#include "WorkerRequestRig.h"

#include <QDateTime>
#include <QDir>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <memory>
#include <map>
#include <random>
#include <vector>

namespace {

// How long the test waits for an answer of the engine or of git.
int answerWaitMs()
{
    static const int seconds = qEnvironmentVariableIsSet("VM_EQUIV_ANSWER_SECONDS")
        ? std::max(1, qEnvironmentVariableIntValue("VM_EQUIV_ANSWER_SECONDS"))
        : 300;
    return seconds * 1000;
}
#if defined(__SANITIZE_ADDRESS__)
const int defaultSeeds = 1; // a seed takes many times as long in the sanitizer build
#else
const int defaultSeeds = 3;
#endif
const int kitFiles = 6000;

// ---------------------------------------------------------------------------------------------
// The two versions.

struct Blob {
    // "100644", "100755", "120000" (content is then the link target) or "160000" (a gitlink:
    // content is then the id of the submodule's commit, which this repository does not hold)
    QByteArray mode;
    QByteArray content;
};
using Tree = std::map<QByteArray, Blob>;

QByteArray kitPath(int i)
{
    const int folder = i / 20;
    return "kit/m" + QByteArray::number(folder / 30) + "/p" + QByteArray::number(folder % 30) + "/f"
        + QByteArray::number(i) + ".txt";
}

// The gitlink that v2g adds to v2, and the commit it names (not in the repository, as a
// submodule's commits are not).
const QByteArray gitlinkPath = "kit/modules/tool";
const QByteArray gitlinkCommit = "0123456789abcdef0123456789abcdef01234567";
// Tracked names that libgit2's path lists read as patterns.
const QByteArray backslashFile = "kit/odd/back\\slash";
const QByteArray backslashFolderFile = "kit/odd/back\\dir/x";

QByteArray fileContent(int i, int variant, int size)
{
    QByteArray text = "file " + QByteArray::number(i) + " variant " + QByteArray::number(variant) + '\n';
    while (text.size() < size)
        text += "line " + QByteArray::number(text.size()) + " of " + QByteArray::number(i) + '\n';
    text.truncate(size - 1);
    return text + '\n';
}

// Content like a static library's: random bytes with runs of zeros, the same per seed.
QByteArray binaryContent(unsigned seed, int size)
{
    QByteArray bytes(size, '\0');
    std::mt19937 random(seed);
    for (int at = 0; at < size; at += 4096) {
        if (random() % 3 == 0)
            continue; // zeros
        for (int i = at; i < std::min(size, at + 4096); ++i)
            bytes[i] = char(random() % 256);
    }
    return bytes;
}

// What a container shaped like a toolchain adds to both versions: static libraries of several
// MB (v2 changes one in size and one in place), a library's chain of links that v2 moves on,
// links to a folder and to their own folder, two links pointing at each other, and deep header
// folders, half of whose files v2 changes. Its build outputs ("*.o", ".*.cmd") are ignored.
void addToolchainParts(Tree *v1, Tree *v2)
{
    const auto file = [](const QByteArray &content) { return Blob{QByteArray("100644"), content}; };
    const auto link = [](const QByteArray &target) { return Blob{QByteArray("120000"), target}; };
    for (int i = 0; i < 3; ++i) {
        const QByteArray path = "tool/lib/libvx" + QByteArray::number(i) + ".a";
        const QByteArray content = binaryContent(unsigned(i + 1), (3 + 2 * i) << 19);
        (*v1)[path] = file(content);
        (*v2)[path] = file(i == 0 ? content + binaryContent(9, 70000) : content);
    }
    QByteArray changedInPlace = (*v1)["tool/lib/libvx1.a"].content;
    changedInPlace[changedInPlace.size() / 2] = char(changedInPlace[changedInPlace.size() / 2] ^ 1);
    (*v2)["tool/lib/libvx1.a"] = file(changedInPlace);
    (*v1)["tool/lib/libvx.so.1.2"] = file(binaryContent(12, 200000));
    (*v2)["tool/lib/libvx.so.1.3"] = file(binaryContent(13, 210000));
    (*v1)["tool/lib/libvx.so.1"] = link("libvx.so.1.2");
    (*v2)["tool/lib/libvx.so.1"] = link("libvx.so.1.3");
    for (Tree *v : {v1, v2}) {
        (*v)["tool/lib/libvx.so"] = link("libvx.so.1");
        (*v)["tool/loop/a"] = link("b");
        (*v)["tool/loop/b"] = link("a");
        (*v)["tool/include/self"] = link(".");
        (*v)["tool/include/asm"] = link("asm-generic");
        for (int i = 0; i < 20; ++i) {
            const QByteArray n = QByteArray::number(i);
            const int variant = v == v2 && i % 2 ? 2 : 1;
            (*v)["tool/include/asm-generic/a" + n + ".h"] = file(fileContent(i, variant, 120));
            (*v)["tool/include/linux/uapi/linux/netfilter/ipset/ip_set" + n + ".h"] = file(fileContent(i, variant, 300));
            (*v)["tool/lib/gcc/x86_64-vorbix-linux-gnu/12/plugin/include/c-family/c" + n + ".h"] =
                file(fileContent(i + 100, variant, 500));
        }
        (*v)[".gitignore"].content += "*.o\n.*.cmd\n";
    }
}

void buildVersions(Tree *v1, Tree *v2, Tree *v2g, bool toolchain)
{
    const auto file = [](const QByteArray &content, bool executable = false) {
        return Blob{executable ? QByteArray("100755") : QByteArray("100644"), content};
    };
    const auto link = [](const QByteArray &target) { return Blob{QByteArray("120000"), target}; };
    for (int i = 0; i < kitFiles; ++i) {
        const int size = 40 + (i * 37) % 300;
        (*v1)[kitPath(i)] = file(fileContent(i, 1, size), i % 97 == 0);
        if (i % 50 == 7 || (i >= 5980))
            continue; // removed in v2 (the last folder entirely)
        Blob changed = file(fileContent(i, 1, size), i % 89 == 0);
        if (i % 10 == 3)
            changed.content = fileContent(i, 2, size + 11);
        else if (i % 37 == 5)
            changed.content = fileContent(i, 2, size); // same size, other bytes
        (*v2)[kitPath(i)] = changed;
    }
    for (int i = 0; i < 120; ++i)
        (*v2)["extra/n" + QByteArray::number(i / 20) + "/g" + QByteArray::number(i) + ".txt"] =
            file(fileContent(i, 3, 60));
    for (Tree *v : {v1, v2}) {
        (*v)["defaultconfig/vorbixmanager.ini"] = file("");
        (*v)["kit/tracked.log"] = file("tracked although its name is ignored\n");
        (*v)["kit/keep.tmp"] = file("tracked in both versions, ignored by name in v2\n");
        (*v)["kit/links/to-file"] = link("../m0/p0/f0.txt");
        (*v)["kit/links/to-dir"] = link("../m1");
        for (const char *name : {"[ab].txt", "a.txt", "b.txt", "*", "q?", "trail ", "#hash", "!bang", "bang",
                                 "back\\slash", "a b"})
            (*v)[QByteArray("kit/odd/") + name] = file(QByteArray("odd ") + name + '\n');
        // A folder whose name holds a backslash; in "kit/odd", whose names keep the threaded
        // status from splitting that folder anyway, so that "kit" is still split.
        (*v)[backslashFolderFile] = file("in a folder whose name holds a backslash\n");
    }
    (*v1)[".gitignore"] = file("*.log\n/build/\n");
    (*v2)[".gitignore"] = file("*.log\n/build/\n*.tmp\n");
    (*v1)["kit/only1.tmp"] = file("tracked in v1 only\n");
    // Changes of type between the versions.
    (*v1)["kit/types/file2dir"] = file("a file in v1\n");
    (*v2)["kit/types/file2dir/inner.txt"] = file("a folder in v2\n");
    (*v1)["kit/types/dir2file/one.txt"] = file("a folder in v1\n");
    (*v1)["kit/types/dir2file/two/three.txt"] = file("a folder in v1\n");
    (*v2)["kit/types/dir2file"] = file("a file in v2\n");
    (*v1)["kit/types/file2link"] = file("a file in v1\n");
    (*v2)["kit/types/file2link"] = link("../m0/p0/f1.txt");
    (*v1)["kit/types/link2file"] = link("../m0/p0/f2.txt");
    (*v2)["kit/types/link2file"] = file("a file in v2\n");
    (*v1)["kit/types/dir2link/x.txt"] = file("a folder in v1\n");
    (*v2)["kit/types/dir2link"] = link("../m1/p1");
    (*v1)["kit/types/link2dir"] = link("../m2");
    (*v2)["kit/types/link2dir/y.txt"] = file("a folder in v2\n");
    (*v1)["kit/types/samelink"] = link("../m0/p0/f3.txt");
    (*v2)["kit/types/samelink"] = link("../m0/p0/f4.txt");
    (*v1)["kit/types/exec"] = file("#!/bin/sh\n", true);
    (*v2)["kit/types/exec"] = file("#!/bin/sh\n", false);
    if (toolchain)
        addToolchainParts(v1, v2);
    *v2g = *v2;
    (*v2g)[gitlinkPath] = Blob{QByteArray("160000"), gitlinkCommit};
}

QByteArray quotedPath(const QByteArray &path)
{
    QByteArray quoted = "\"";
    for (char ch : path) {
        if (ch == '"' || ch == '\\')
            quoted += '\\';
        quoted += ch;
    }
    return quoted + '"';
}

QByteArray dataBlock(const QByteArray &bytes)
{
    return "data " + QByteArray::number(bytes.size()) + '\n' + bytes + '\n';
}

// Each version a parentless commit with an annotated tag, written in one fast-import stream;
// every distinct content is written once.
QByteArray fastImportStream(const std::vector<std::pair<QByteArray, const Tree *>> &versions)
{
    QByteArray stream;
    std::map<QByteArray, int> marks;
    for (const auto &version : versions)
        for (const auto &entry : *version.second)
            if (entry.second.mode != "160000" && marks.emplace(entry.second.content, int(marks.size()) + 1).second)
                stream += "blob\nmark :" + QByteArray::number(marks[entry.second.content]) + '\n'
                    + dataBlock(entry.second.content);
    const QByteArray who = " Fixture <fixture@localhost> 1700000000 +0000\n";
    for (const auto &version : versions) {
        const QByteArray &name = version.first;
        stream += "commit refs/heads/build-" + name + "\ncommitter" + who + dataBlock(name);
        for (const auto &entry : *version.second) {
            const QByteArray object = entry.second.mode == "160000"
                ? entry.second.content
                : ':' + QByteArray::number(marks[entry.second.content]);
            stream += "M " + entry.second.mode + ' ' + object + ' ' + quotedPath(entry.first) + '\n';
        }
        stream += "\ntag " + name + "\nfrom refs/heads/build-" + name + "\ntagger" + who + dataBlock(name);
    }
    return stream;
}

// ---------------------------------------------------------------------------------------------
// The worker, driven as the window drives it (requests and host from WorkerRequestRig).

// Records what the comparison reads of the worker's answers: the log lines not of level 1, how
// many of them are errors, and the last state.
class OutcomeRecorder : public QObject
{
    Q_OBJECT
public:
    QStringList errors;
    int errorLines = 0; // of level 3
    int lastState = -1;

signals:
    void finalAnswer();

public slots:
    void onLog(int level, QString message)
    {
        if (level != 1)
            errors << message;
        if (level == 3)
            ++errorLines;
    }
    void onState(int state)
    {
        lastState = state;
        if (state == 4 || state == 5 || state == 7 || state == 8)
            emit finalAnswer();
    }
    void onVerifyFinished() { emit finalAnswer(); }
};

// A worker in a thread of its own with the given checkout settings, one request at a time.
class WorkerWithSettings
{
public:
    WorkerWithSettings(WorkerHost *host, const ParallelStatusSettings &settings) : worker(new Worker(host))
    {
        worker->checkoutScopeSettings = settings;
        QObject::connect(&requester, &Requester::doVerify, worker, &Worker::doVerify);
        QObject::connect(&requester, &Requester::doReset, worker, &Worker::doReset);
        QObject::connect(&requester, &Requester::doSwitch, worker, &Worker::doSwitch);
        QObject::connect(worker, &Worker::log, &recorder, &OutcomeRecorder::onLog);
        QObject::connect(worker, &Worker::setVisuState, &recorder, &OutcomeRecorder::onState);
        QObject::connect(worker, &Worker::doVerifyFinished, &recorder, &OutcomeRecorder::onVerifyFinished);
        worker->moveToThread(&thread);
        thread.start();
    }
    ~WorkerWithSettings()
    {
        thread.quit();
        thread.wait();
        delete worker;
    }
    // Sends a request (through send) and waits for its final answer; false on timeout.
    bool run(const std::function<void()> &send)
    {
        QSignalSpy spy(&recorder, &OutcomeRecorder::finalAnswer);
        send();
        return spy.count() > 0 || spy.wait(answerWaitMs());
    }

    QThread thread;
    Worker *worker;
    OutcomeRecorder recorder;
    Requester requester;
};

// ---------------------------------------------------------------------------------------------
// Status lines.

// git's output split at NUL bytes (the fixture's text output ends at the first one). When git
// fails, one line that says so (with the first line of its error output), and *ok is false.
QStringList gitRecords(const ContainerFixture &container, const QStringList &arguments, bool *ok = nullptr)
{
    const ProcessOutcome outcome =
        runToEnd(QStringLiteral("git"), arguments, container.path(), QByteArray(), answerWaitMs());
    if (outcome.exitCode != 0) {
        if (ok)
            *ok = false;
        const QByteArray error = outcome.standardError.trimmed();
        return {QStringLiteral("<git %1 failed: %2>")
                    .arg(arguments.join(QLatin1Char(' ')),
                         error.isEmpty() && !outcome.finished ? QStringLiteral("no answer")
                                                               : QString::fromUtf8(error.split('\n').first()))};
    }
    if (ok)
        *ok = true;
    QStringList records;
    for (const QByteArray &record : outcome.standardOutput.split('\0'))
        if (!record.isEmpty())
            records << QString::fromUtf8(record);
    return records;
}

// What either side's status list reads as when it cannot be had.
const QString statusFailed = QStringLiteral("<status failed>");

// "git status --porcelain=v1 -z" as one line per entry: "XY path", renames "XY new <- old".
QStringList gitStatusLines(const ContainerFixture &container, const QStringList &extra = {})
{
    bool ok = false;
    const QStringList records = gitRecords(container, extra + QStringList{QStringLiteral("status"), QStringLiteral("--porcelain=v1"),
                                                                           QStringLiteral("-z"), QStringLiteral("--untracked-files=normal")},
                                           &ok);
    if (!ok)
        return {statusFailed};
    QStringList lines;
    for (int i = 0; i < records.size(); ++i) {
        QString line = records[i];
        if (line.startsWith(QLatin1Char('R')) || line.startsWith(QLatin1Char('C')))
            line += QStringLiteral(" <- ") + (i + 1 < records.size() ? records[++i] : QString());
        lines << line;
    }
    lines.sort();
    return lines;
}

// The engine's status list written as git's short status writes the same entries.
QStringList engineStatusLines(git_status_list *list)
{
    QStringList lines;
    if (!list)
        return {statusFailed};
    for (size_t i = 0; i < git_status_list_entrycount(list); ++i) {
        const git_status_entry *entry = git_status_byindex(list, i);
        const unsigned status = entry->status;
        const git_diff_delta *staged = entry->head_to_index;
        const git_diff_delta *unstaged = entry->index_to_workdir;
        QChar x = QLatin1Char(' ');
        if (status & GIT_STATUS_INDEX_NEW)
            x = QLatin1Char('A');
        else if (status & GIT_STATUS_INDEX_DELETED)
            x = QLatin1Char('D');
        else if (status & GIT_STATUS_INDEX_RENAMED)
            x = QLatin1Char('R');
        else if (status & GIT_STATUS_INDEX_TYPECHANGE)
            x = QLatin1Char('T');
        else if (status & GIT_STATUS_INDEX_MODIFIED)
            x = QLatin1Char('M');
        QChar y = QLatin1Char(' ');
        if (status & GIT_STATUS_WT_DELETED)
            y = QLatin1Char('D');
        else if (status & GIT_STATUS_WT_TYPECHANGE)
            y = QLatin1Char('T');
        else if (status & GIT_STATUS_WT_MODIFIED)
            y = QLatin1Char('M');
        else if (status & GIT_STATUS_WT_RENAMED)
            y = QLatin1Char('R');
        else if (status & GIT_STATUS_WT_UNREADABLE)
            y = QLatin1Char('U');
        const QString path = QString::fromUtf8(staged ? staged->new_file.path : unstaged->new_file.path);
        if (status & GIT_STATUS_WT_NEW) {
            lines << QStringLiteral("?? ") + QString::fromUtf8(unstaged->new_file.path);
            if (x != QLatin1Char(' '))
                lines << QString(x) + QStringLiteral("  ") + path;
            continue;
        }
        QString line = QString(x) + y + QLatin1Char(' ') + path;
        if (x == QLatin1Char('R'))
            line += QStringLiteral(" <- ") + QString::fromUtf8(staged->old_file.path);
        lines << line;
    }
    // git's status leaves out a folder standing where the index has a file (see above).
    QStringList kept;
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("?? ")) && line.endsWith(QLatin1Char('/'))) {
            const QString path = line.mid(3).chopped(1);
            const bool indexHasFile = std::any_of(lines.begin(), lines.end(), [&](const QString &other) {
                return !other.startsWith(QLatin1String("??")) && other.mid(3) == path;
            });
            if (indexHasFile)
                continue;
        }
        kept << line;
    }
    kept.sort();
    return kept;
}

// The lines only in `a` ("-") and only in `b` ("+"), at most `limit` of them.
QStringList firstDifferences(const QStringList &a, const QStringList &b, const QString &aName, const QString &bName,
                             int limit = 20)
{
    QStringList result;
    int i = 0, j = 0;
    QStringList sa = a, sb = b;
    sa.sort();
    sb.sort();
    while ((i < sa.size() || j < sb.size()) && result.size() < limit) {
        if (j >= sb.size() || (i < sa.size() && sa[i] < sb[j]))
            result << QStringLiteral("  %1 only: ").arg(aName) + sa[i++];
        else if (i >= sa.size() || sb[j] < sa[i])
            result << QStringLiteral("  %1 only: ").arg(bName) + sb[j++];
        else
            ++i, ++j;
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Damage.

// A folder next to a container whose files the container's links and hard links point at.
struct Outside {
    Outside() : dir(QDir::tempPath() + QStringLiteral("/vm-outside-XXXXXX"))
    {
        write("target.txt", "outside file\n");
        write("targetdir/inner.txt", "outside inner\n");
        write("targetdir/sub/deeper.txt", "outside deeper\n");
    }
    void write(const QByteArray &relative, const QByteArray &content)
    {
        const QString full = dir.path() + QLatin1Char('/') + QString::fromUtf8(relative);
        QDir().mkpath(QFileInfo(full).absolutePath());
        QFile file(full);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(full));
    }
    QByteArray path(const QByteArray &relative) const { return QFile::encodeName(dir.path()) + '/' + relative; }
    QTemporaryDir dir;
};

// The kinds of damage. Every step of a damage draws one, in proportion to its weight; gitlink and
// damaged-index are drawn once per scenario instead (weight 0).
enum Kind : int {
    OtherSize,
    SameSize,
    Deleted,
    DeletedFolder,
    ExecBit,
    FileToFolder,
    FolderToFile,
    LinkInside,
    LinkOutside,
    FolderLinkOutside,
    UntrackedLink,
    HardLinkOutside,
    HardLinkInside,
    UntrackedFile,
    UntrackedFolder,
    Ignored,
    AtTheTop,
    IgnoredInUntracked,
    IgnoredInTheWay,
    EmptyFolder,
    StagedChange,
    StagedNew,
    StagedDeletion,
    StagedMode,
    TypePaths,
    IgnoreFile,
    NestedRepository,
    NotARepository,
    Pipe,
    Socket,
    Backslash,
    Gitlink,
    DamagedIndex,
    KindCount
};

struct KindInfo {
    const char *name;
    unsigned weight;
};

const KindInfo kindInfo[KindCount] = {
    {"other-size", 1},
    {"same-size", 2},
    {"deleted", 1},
    {"deleted-folder", 1},
    {"exec-bit", 1},
    {"file-to-folder", 1},
    {"folder-to-file", 1},
    {"link-inside", 1},
    {"link-outside", 1},
    {"folder-link-outside", 1},
    {"untracked-link", 1},
    {"hard-link-outside", 1},
    {"hard-link-inside", 1},
    {"untracked-file", 2},
    {"untracked-folder", 1},
    {"ignored", 1},
    {"top", 1},
    {"ignored-in-untracked", 1},
    {"ignored-in-the-way", 1},
    {"empty-folder", 1},
    {"staged-change", 1},
    {"staged-new", 1},
    {"staged-deletion", 1},
    {"staged-mode", 1},
    {"type-paths", 1},
    {"ignore-file", 1},
    {"nested-repo", 1},
    {"not-a-repo", 1},
    {"pipe", 1},
    {"socket", 1},
    {"backslash", 1},
    {"gitlink", 0},
    {"damaged-index", 0},
};

// The kinds a run uses: VM_EQUIV_KINDS names the only ones on, VM_EQUIV_SKIP_KINDS those off.
class KindSelection
{
public:
    KindSelection()
    {
        m_on.fill(!qEnvironmentVariableIsSet("VM_EQUIV_KINDS"));
        for (int kind : named("VM_EQUIV_KINDS"))
            m_on[size_t(kind)] = true;
        for (int kind : named("VM_EQUIV_SKIP_KINDS"))
            m_on[size_t(kind)] = false;
    }
    bool has(Kind kind) const { return m_on[size_t(kind)]; }
    QStringList off() const
    {
        QStringList names;
        for (int kind = 0; kind < KindCount; ++kind)
            if (!m_on[size_t(kind)])
                names << QString::fromLatin1(kindInfo[kind].name);
        return names;
    }

private:
    static QList<int> named(const char *variable)
    {
        QList<int> kinds;
        const QString value = qEnvironmentVariable(variable);
        for (const QString &name : value.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts)) {
            int found = -1;
            for (int kind = 0; kind < KindCount; ++kind)
                if (name == QLatin1String(kindInfo[kind].name))
                    found = kind;
            if (found < 0) {
                QStringList all;
                for (const KindInfo &info : kindInfo)
                    all << QString::fromLatin1(info.name);
                qFatal("%s: no damage kind \"%s\"; the kinds are %s", variable, qPrintable(name), qPrintable(all.join(QStringLiteral(", "))));
            }
            kinds << found;
        }
        return kinds;
    }
    std::array<bool, KindCount> m_on;
};

// Where a scenario's versions have the gitlink: in neither, in the version the copies start
// from, or in the one a switch goes to.
enum class GitlinkIn { Neither, Start, Target };

class Damage
{
public:
    Damage(ContainerFixture &container, Outside &outside, unsigned seed, const QList<QByteArray> &files,
           const QList<QByteArray> &folders, const KindSelection &kinds, GitlinkIn gitlink)
        : c(container), out(outside), seed(seed), files(files), folders(folders), kinds(kinds), gitlink(gitlink)
    {
    }

    QStringList done;          // what was changed, one line each, starting with the kind's name
    QMap<QString, int> used;   // the kinds of the steps that changed something, and how often
    bool indexDamaged = false; // whether the index file was made unreadable

    void run()
    {
        // The number of steps and the once-per-scenario kinds come from the seed's own numbers,
        // drawn whether their kinds are on or not.
        std::mt19937 scenario(seed);
        const int steps = 12 + int(scenario() % 40);
        const unsigned gitlinkVariant = unsigned(scenario() % 2);
        const unsigned indexVariant = unsigned(scenario() % 12);
        if (gitlink != GitlinkIn::Neither)
            damageGitlink(gitlinkVariant);
        for (int step = 0; step < steps; ++step)
            one(step);
        if (kinds.has(DamagedIndex) && indexVariant < 2)
            damageIndex(indexVariant, scenario);
    }

    QString usedText() const
    {
        QStringList parts;
        for (auto it = used.begin(); it != used.end(); ++it)
            parts << (it.value() > 1 ? QStringLiteral("%1 x%2").arg(it.key()).arg(it.value()) : it.key());
        return parts.join(QStringLiteral(", "));
    }

private:
    ContainerFixture &c;
    Outside &out;
    const unsigned seed;
    std::mt19937 random;
    const QList<QByteArray> &files;
    const QList<QByteArray> &folders;
    const KindSelection &kinds;
    const GitlinkIn gitlink;
    Kind current = OtherSize;

    unsigned roll(unsigned n) { return unsigned(random() % n); }
    QByteArray pick(const QList<QByteArray> &list) { return list.at(int(roll(unsigned(list.size())))); }
    QByteArray full(const QByteArray &relative) const { return QFile::encodeName(c.path()) + '/' + relative; }
    bool lexists(const QByteArray &relative) const
    {
        struct stat info;
        return ::lstat(full(relative).constData(), &info) == 0;
    }
    // Whether every folder on the way to relative is a real folder or missing (none is a file or
    // a link), so that what is made there lands at that path and nowhere else.
    bool wayIsOpen(const QByteArray &relative) const
    {
        for (int slash = relative.indexOf('/'); slash >= 0; slash = relative.indexOf('/', slash + 1)) {
            struct stat info;
            if (::lstat(full(relative.left(slash)).constData(), &info) == 0 && !S_ISDIR(info.st_mode))
                return false;
        }
        return true;
    }
    // Whether a file can be made at relative: the way is open and nothing is there yet.
    bool canMake(const QByteArray &relative) const { return wayIsOpen(relative) && !lexists(relative); }
    bool isRegular(const QByteArray &relative) const
    {
        struct stat info;
        return ::lstat(full(relative).constData(), &info) == 0 && S_ISREG(info.st_mode);
    }
    static QByteArray parentOf(const QByteArray &path)
    {
        const int slash = path.lastIndexOf('/');
        return slash < 0 ? QByteArray() : path.left(slash);
    }
    static QByteArray nameOf(const QByteArray &path) { return path.mid(path.lastIndexOf('/') + 1); }
    static QByteArray join(const QByteArray &folder, const QByteArray &name)
    {
        return folder.isEmpty() ? name : folder + '/' + name;
    }
    void note(const QByteArray &what, const QByteArray &path, const QByteArray &extra = QByteArray())
    {
        done << QString::fromUtf8(QByteArray(kindInfo[current].name) + ": " + what + " '" + path + "'"
                                  + (extra.isEmpty() ? QByteArray() : " " + extra));
    }
    // Removes whatever stands at the path (a link itself, never what it points to).
    void removeAt(const QByteArray &relative)
    {
        struct stat info;
        if (::lstat(full(relative).constData(), &info) != 0)
            return;
        if (S_ISDIR(info.st_mode))
            removeDirRecursive(full(relative), nullptr);
        else
            ::unlink(full(relative).constData());
    }
    void makeParents(const QByteArray &relative)
    {
        const QByteArray path = full(relative);
        for (int slash = path.indexOf('/', 1); slash >= 0; slash = path.indexOf('/', slash + 1))
            ::mkdir(path.left(slash).constData(), 0755);
    }
    void write(const QByteArray &relative, const QByteArray &content, int flags = O_TRUNC)
    {
        makeParents(relative);
        const int fd = ::open(full(relative).constData(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
        if (fd < 0 || ::write(fd, content.constData(), size_t(content.size())) != content.size() || ::close(fd) != 0)
            qFatal("cannot write %s", full(relative).constData());
    }
    QByteArray read(const QByteArray &relative) const
    {
        QFile file(QFile::decodeName(full(relative)));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void git(const QStringList &arguments)
    {
        int code = 0;
        c.git(QStringList{QStringLiteral("--literal-pathspecs")} + arguments, &code);
        if (code != 0)
            done << QStringLiteral("  (git %1 failed)").arg(arguments.join(QLatin1Char(' ')));
    }
    // git in another folder (an absolute path), with fixed names and dates, so that both copies
    // get the same commits.
    void gitIn(const QByteArray &folder, const QStringList &arguments)
    {
        int code = 0;
        QString error;
        runProcess(QStringLiteral("env"),
                   QStringList{QStringLiteral("GIT_AUTHOR_DATE=1700000000 +0000"),
                               QStringLiteral("GIT_COMMITTER_DATE=1700000000 +0000"), QStringLiteral("git"),
                               QStringLiteral("-c"), QStringLiteral("user.name=Nested"), QStringLiteral("-c"),
                               QStringLiteral("user.email=nested@localhost")}
                       + arguments,
                   QFile::decodeName(folder), &code, &error);
        if (code != 0)
            done << QStringLiteral("  (git %1 failed: %2)").arg(arguments.join(QLatin1Char(' ')), error.trimmed());
    }
    // A repository in folder (an absolute path), with or without a commit of what it holds.
    void makeRepository(const QByteArray &folder, bool withCommit)
    {
        gitIn(folder, {QStringLiteral("init"), QStringLiteral("-q")});
        if (!withCommit)
            return;
        gitIn(folder, {QStringLiteral("add"), QStringLiteral("-A")});
        gitIn(folder, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("nested")});
    }
    // A named pipe, or a Unix socket whose server has gone, at relative; its folders are made first.
    bool makeSpecial(const QByteArray &relative, bool pipe)
    {
        makeParents(relative);
        return pipe ? NonFileEntryMaker::makeFifo(full(relative)) : NonFileEntryMaker::makeSocket(full(relative));
    }
    // A change of the content that keeps the size, with or without the modification time put
    // back (git still sees it through the change time: the index's stat data are from an
    // earlier second).
    void changeSameSize(const QByteArray &file, bool restoreTime)
    {
        struct stat before;
        ::lstat(full(file).constData(), &before);
        QByteArray content = read(file);
        content[0] = content[0] == 'X' ? 'Y' : 'X';
        write(file, content);
        if (restoreTime) {
            const struct timespec times[2] = {before.st_atim, before.st_mtim};
            ::utimensat(AT_FDCWD, full(file).constData(), times, AT_SYMLINK_NOFOLLOW);
            note("changed (same size, modification time restored)", file);
        } else {
            note("changed (same size)", file);
        }
    }
    // A name that does not exist yet next to a tracked file, many of them close to the file's
    // name in the ways that ignore rules and path lists read specially.
    QByteArray freshNear(const QByteArray &file)
    {
        const QByteArray folder = parentOf(file);
        const QByteArray name = nameOf(file);
        const int dot = name.lastIndexOf('.');
        const QByteArray stem = dot > 0 ? name.left(dot) : name;
        const QByteArray suffix = dot > 0 ? name.mid(dot) : QByteArray();
        QByteArray candidate;
        switch (roll(14)) {
        case 0: candidate = stem.left(stem.size() - 1) + '[' + stem.right(1) + ']' + suffix; break;
        case 1: candidate = '?' + name.mid(1); break;
        case 2: candidate = stem.left(1) + '*'; break;
        case 3: candidate = "*"; break;
        case 4: candidate = name + ' '; break;
        case 5: candidate = '#' + name; break;
        case 6: candidate = '!' + name; break;
        case 7: candidate = "\\" + name; break;
        case 8: candidate = stem + "-new" + suffix; break;
        case 9: candidate = stem + ".d"; break;
        case 10: candidate = "a b "; break;
        case 11: candidate = "!"; break;
        case 12: candidate = "[" + stem + "]"; break;
        default: candidate = "new" + QByteArray::number(roll(1000)); break;
        }
        QByteArray path = join(folder, candidate);
        while (lexists(path))
            path += 'x';
        return path;
    }
    // A tracked regular file (of the version the copy started from) that still is one.
    QByteArray regularFile()
    {
        for (int tries = 0; tries < 50; ++tries) {
            const QByteArray file = pick(files);
            if (isRegular(file))
                return file;
        }
        return QByteArray();
    }

    // The gitlink's folder: the version the copies start from made it (an empty folder, as git
    // leaves a submodule that is not set up), or the version a switch goes to has it.
    void damageGitlink(unsigned variant)
    {
        current = Gitlink;
        if (gitlink == GitlinkIn::Start) {
            if (variant == 0) {
                removeAt(gitlinkPath);
                note("the start version's gitlink, its folder removed", gitlinkPath);
            } else {
                note("the start version's gitlink, its empty folder kept", gitlinkPath);
            }
        } else if (variant == 0) {
            makeParents(gitlinkPath + '/');
            note("the target version's gitlink, an untracked empty folder there", gitlinkPath);
        } else {
            note("the target version's gitlink, no folder there", gitlinkPath);
        }
        ++used[QString::fromLatin1(kindInfo[Gitlink].name)];
    }

    // The index file cut to half its size or overwritten with bytes that are no index.
    void damageIndex(unsigned variant, std::mt19937 &scenario)
    {
        current = DamagedIndex;
        const QByteArray index = read(".git/index");
        if (variant == 0) {
            write(".git/index", index.left(index.size() / 2));
            note("index cut to half its size", ".git/index");
        } else {
            QByteArray garbage(index.size(), '\0');
            for (char &byte : garbage)
                byte = char(scenario() % 256);
            write(".git/index", garbage);
            note("index overwritten with garbage", ".git/index");
        }
        indexDamaged = true;
        ++used[QString::fromLatin1(kindInfo[DamagedIndex].name)];
    }

    Kind drawKind()
    {
        unsigned total = 0;
        for (const KindInfo &info : kindInfo)
            total += info.weight;
        unsigned draw = roll(total);
        for (int kind = 0; kind < KindCount; ++kind) {
            if (draw < kindInfo[kind].weight)
                return Kind(kind);
            draw -= kindInfo[kind].weight;
        }
        return OtherSize;
    }

    void one(int step)
    {
        // Each step has random numbers of its own: a step whose kind is off changes nothing else.
        std::seed_seq sequence{seed, unsigned(step) + 1};
        random.seed(sequence);
        current = drawKind();
        if (!kinds.has(current))
            return;
        const int before = done.size();
        damageOnce(step);
        if (done.size() > before)
            ++used[QString::fromLatin1(kindInfo[current].name)];
    }

    void damageOnce(int step)
    {
        const QByteArray file = regularFile();
        if (file.isEmpty())
            return;
        const QByteArray folder = pick(folders);
        const QByteArray stamp = QByteArray::number(step);
        switch (current) {
        case OtherSize:
            write(file, read(file) + "changed " + stamp + '\n');
            note("changed (other size)", file);
            break;
        case SameSize:
            changeSameSize(file, roll(2) == 0);
            break;
        case Deleted:
            removeAt(file);
            note("deleted", file);
            break;
        case DeletedFolder:
            if (wayIsOpen(folder) && lexists(folder)) {
                removeAt(folder);
                note("deleted folder", folder);
            }
            break;
        case ExecBit: {
            struct stat info;
            ::lstat(full(file).constData(), &info);
            ::chmod(full(file).constData(), (info.st_mode & 0111) ? 0644 : 0755);
            note("exec bit flipped", file);
            break;
        }
        case FileToFolder:
            removeAt(file);
            write(file + "/inside.txt", "a file became a folder\n");
            note("file became a folder", file);
            break;
        case FolderToFile:
            if (wayIsOpen(folder) && lexists(folder)) {
                removeAt(folder);
                write(folder, "a folder became a file\n");
                note("folder became a file", folder);
            }
            break;
        case LinkInside: { // a link to another file of the kit
            const QByteArray other = pick(files);
            removeAt(file);
            QByteArray up;
            for (int i = 0; i < file.count('/'); ++i)
                up += "../";
            ::symlink((up + other).constData(), full(file).constData());
            note("file became a link to", file, other);
            break;
        }
        case LinkOutside:
            removeAt(file);
            ::symlink(out.path("target.txt").constData(), full(file).constData());
            note("file became a link to the outside file", file);
            break;
        case FolderLinkOutside:
            if (wayIsOpen(folder) && lexists(folder)) {
                removeAt(folder);
                ::symlink(out.path("targetdir").constData(), full(folder).constData());
                note("folder became a link to the outside folder", folder);
            }
            break;
        case UntrackedLink: {
            const QByteArray fresh = freshNear(file);
            ::symlink(out.path(roll(2) ? "targetdir" : "target.txt").constData(), full(fresh).constData());
            note("untracked link to the outside", fresh);
            break;
        }
        case HardLinkOutside: {
            const QByteArray partner = "hard" + stamp + ".txt";
            out.write(partner, "outside hard link partner " + stamp + '\n');
            removeAt(file);
            ::link(out.path(partner).constData(), full(file).constData());
            note("file became a hard link to an outside file", file);
            break;
        }
        case HardLinkInside: { // two files of the kit hard-linked, then one changed in place
            const QByteArray other = regularFile();
            if (other.isEmpty() || other == file)
                break;
            removeAt(other);
            ::link(full(file).constData(), full(other).constData());
            note("hard link of", other, "to '" + file + "'");
            if (roll(2) == 0) {
                write(file, "changed through a hard link " + stamp + '\n');
                note("changed in place", file);
            }
            break;
        }
        case UntrackedFile: {
            const QByteArray fresh = freshNear(file);
            write(fresh, "untracked " + stamp + '\n');
            note("untracked file", fresh);
            break;
        }
        case UntrackedFolder: {
            const QByteArray fresh = freshNear(file);
            write(fresh + "/u.txt", "untracked\n");
            write(fresh + "/deeper/v.txt", "untracked\n");
            note("untracked folder", fresh);
            break;
        }
        case Ignored: { // ignored files and folders
            static const char *const names[] = {"x.log", "x.tmp", "logs.log/inner.txt", "cache.tmp/inner.txt",
                                                ".vorbixmanager/data/w.bin", "vorbixmanager.exe"};
            const QByteArray path = join(parentOf(file), names[roll(6)]);
            if (canMake(path)) {
                write(path, "ignored " + stamp + '\n');
                note("ignored", path);
            }
            break;
        }
        case AtTheTop: { // the container's own ignored entries and anchored rules
            static const char *const names[] = {"config/user.ini", "vorbixmanager.exe", "vorbixmanager",
                                                ".vorbixmanager/data/w.bin", "build/out.o", "top.tmp",
                                                "kit/build/out.o", "kit/vorbixmanager.exe"};
            const QByteArray path = names[roll(8)];
            if (canMake(path)) {
                write(path, "top " + stamp + '\n');
                note("at the top", path);
            }
            break;
        }
        case IgnoredInUntracked: { // with or without untracked files next to them
            const QByteArray fresh = freshNear(file);
            write(fresh + "/keep.log", "ignored in an untracked folder\n");
            if (roll(2) == 0)
                write(fresh + "/deeper/keep.tmp", "ignored in v2 only\n");
            if (roll(2) == 0)
                write(fresh + "/plain.txt", "untracked\n");
            note("ignored inside an untracked folder", fresh);
            break;
        }
        case IgnoredInTheWay: { // where a version has a file: entries the status calls ignored
            const unsigned variant = roll(3);
            if (variant == 0) {
                // Tracked in v1 only, and ignored by name in v2.
                const QByteArray path = "kit/only1.tmp";
                if (canMake(path)) {
                    write(path, "ignored where v1 has a file " + stamp + '\n');
                    note("ignored file where v1 has one", path);
                }
                break;
            }
            removeAt(file);
            if (variant == 1) {
                makeParents(file + '/');
                note("file became an empty folder", file);
            } else {
                write(file + "/out.log", "ignored " + stamp + '\n');
                note("file became a folder of ignored files", file);
            }
            break;
        }
        case EmptyFolder: {
            const QByteArray fresh = freshNear(file);
            makeParents(fresh + (roll(2) ? "/" : "/e1/e2/"));
            note("empty folder", fresh);
            break;
        }
        case StagedChange: // maybe changed again afterwards
            write(file, read(file) + "staged " + stamp + '\n');
            git({QStringLiteral("add"), QStringLiteral("--"), QString::fromUtf8(file)});
            note("staged change", file);
            if (roll(2) == 0) {
                write(file, "changed after staging " + stamp + '\n');
                note("changed after staging", file);
            }
            break;
        case StagedNew: {
            const QByteArray fresh = freshNear(file);
            write(fresh, "staged new " + stamp + '\n');
            git({QStringLiteral("add"), QStringLiteral("-f"), QStringLiteral("--"), QString::fromUtf8(fresh)});
            note("staged new file", fresh);
            break;
        }
        case StagedDeletion: // the file kept or gone
            if (roll(2) == 0) {
                git({QStringLiteral("rm"), QStringLiteral("-q"), QStringLiteral("--cached"), QStringLiteral("--"),
                     QString::fromUtf8(file)});
                note("staged deletion, file kept", file);
            } else {
                git({QStringLiteral("rm"), QStringLiteral("-q"), QStringLiteral("-f"), QStringLiteral("--"),
                     QString::fromUtf8(file)});
                note("staged deletion", file);
            }
            break;
        case StagedMode:
            git({QStringLiteral("update-index"), QStringLiteral("--chmod=+x"), QStringLiteral("--"),
                 QString::fromUtf8(file)});
            note("staged exec bit", file);
            break;
        case TypePaths: { // a tracked file of the kit where the other version has something else
            static const char *const names[] = {"kit/types/file2dir", "kit/types/dir2file", "kit/types/file2link",
                                                "kit/types/link2file", "kit/types/dir2link", "kit/types/link2dir"};
            const QByteArray path = names[roll(6)];
            if (!wayIsOpen(path))
                break; // an earlier step made a folder on the way a file or a link
            removeAt(path);
            if (roll(2) == 0) {
                write(path, "local file\n");
                note("local file at", path);
            } else if (roll(2) == 0) {
                write(path + "/local.txt", "local folder\n");
                note("local folder at", path);
            } else {
                note("nothing at", path);
            }
            break;
        }
        case IgnoreFile: {
            // An untracked ignore file whose rules ignore files next to it and in a subfolder: in
            // a tracked folder, in an untracked one, or in a subfolder of an untracked one.
            static const char *const rules[] = {"*.cache\n", "*.cache\n!big2.cache\n", "big1.cache\nsub/\n"};
            const unsigned where = roll(3);
            const QByteArray at = where == 0 ? (roll(2) == 0 ? parentOf(file) : folder)
                                             : freshNear(file) + (where == 2 ? "/deeper" : "");
            const QByteArray ignoreFile = join(at, ".gitignore");
            if (at.isEmpty() || !canMake(ignoreFile))
                break;
            QByteArray rule = rules[roll(3)];
            // libgit2 1.5.1 drops a negation without wildcards from an ignore file in a folder whose
            // path holds "[", "*", "?" or a backslash (it matches the folder's path as a pattern
            // when it decides whether the negation undoes an earlier rule), so verification and
            // clean keep such a file ignored where git does not. Known and open; not made here.
            if (rule.contains('!') && (at.contains('[') || at.contains('*') || at.contains('?') || at.contains('\\')))
                rule = rules[0];
            write(ignoreFile, rule);
            for (const char *name : {"big1.cache", "big2.cache", "big3.cache", "sub/big4.cache", "plain.txt"})
                if (canMake(join(at, name)))
                    write(join(at, name), "next to an ignore file " + stamp + '\n');
            note(where == 0 ? "ignore file in a tracked folder"
                     : where == 1 ? "ignore file in an untracked folder"
                                  : "ignore file in a subfolder of an untracked folder",
                 ignoreFile, "with \"" + rule.trimmed().replace('\n', "; ") + "\"");
            break;
        }
        case NestedRepository: {
            // An untracked folder that holds a repository of its own: without commits, with one,
            // a ".git" file naming one outside the container, or one a folder further down next
            // to untracked files.
            const QByteArray fresh = freshNear(file);
            const unsigned variant = roll(4);
            const QByteArray repository = variant == 3 ? fresh + "/inner" : fresh;
            write(repository + "/x.txt", "in a nested repository " + stamp + '\n');
            if (variant == 2) {
                const QByteArray name = "nested" + stamp;
                out.write(name + "/y.txt", "the working folder of a repository named by a .git file\n");
                makeRepository(out.path(name), true);
                write(repository + "/.git", "gitdir: " + out.path(name + "/.git") + '\n');
                note("untracked folder with a .git file naming a repository outside", fresh);
                break;
            }
            makeRepository(full(repository), variant != 0);
            if (variant == 3) {
                write(fresh + "/u.txt", "untracked next to a nested repository\n");
                note("untracked folder with a repository in its subfolder 'inner'", fresh);
            } else {
                note(variant == 0 ? "untracked folder with a repository without commits"
                                  : "untracked folder with a repository with a commit",
                     fresh);
            }
            break;
        }
        case NotARepository: {
            // An untracked folder (or its subfolder) with an empty ".git" folder or a ".git" file
            // of garbage: no repository, with or without a file next to it.
            const QByteArray fresh = freshNear(file);
            const QByteArray at = roll(2) == 0 ? fresh : fresh + "/deeper";
            if (roll(2) == 0) {
                makeParents(at + "/.git/");
                note("empty .git folder in", at);
            } else {
                QByteArray garbage(1 + int(roll(64)), '\0');
                for (char &byte : garbage)
                    byte = char(roll(256));
                write(at + "/.git", garbage);
                note(".git file of garbage in", at);
            }
            if (roll(2) == 0)
                write(at + "/u.txt", "next to a .git that is no repository\n");
            break;
        }
        case Pipe:
        case Socket: { // where a tracked file is, or in an untracked folder
            const bool pipe = current == Pipe;
            QByteArray at = file;
            if (roll(2) == 0) {
                removeAt(file);
            } else {
                const QByteArray fresh = freshNear(file);
                at = fresh + (pipe ? "/pipe" : "/socket");
                if (roll(2) == 0)
                    write(fresh + "/u.txt", "next to a pipe or socket\n");
            }
            if (!makeSpecial(at, pipe))
                qFatal("cannot make a %s at %s", pipe ? "pipe" : "socket", full(at).constData());
            note(at == file ? (pipe ? "pipe where a tracked file was" : "socket where a tracked file was")
                            : (pipe ? "pipe in an untracked folder" : "socket in an untracked folder"),
                 at);
            break;
        }
        case Backslash: { // names that libgit2's path lists read as patterns
            const QByteArray path = roll(2) == 0 ? backslashFile : backslashFolderFile;
            if (isRegular(path))
                changeSameSize(path, true);
            break;
        }
        case Gitlink:
        case DamagedIndex:
        case KindCount:
            break;
        }
    }
};

// Every entry below root (the top ".git" left out), one line each in byte order of the paths:
// type, permissions and content digest (files), target (links), or just the type (pipes,
// sockets), without opening anything but regular files. Files below a nested ".git" folder are
// listed with their size only (an index there holds stat data, which differs between copies);
// a ".git" file with its content (a path outside reads the same after normalized).
void listEntries(const QByteArray &root, const QByteArray &relative, bool inGitFolder, QStringList *lines)
{
    DIR *stream = ::opendir((relative.isEmpty() ? root : root + '/' + relative).constData());
    if (!stream) {
        *lines << QStringLiteral("unlistable ") + QString::fromUtf8(relative);
        return;
    }
    QList<QByteArray> names;
    while (const struct dirent *item = ::readdir(stream)) {
        const QByteArray name(item->d_name);
        if (name != "." && name != "..")
            names << name;
    }
    ::closedir(stream);
    std::sort(names.begin(), names.end());
    for (const QByteArray &name : names) {
        if (relative.isEmpty() && name == ".git")
            continue;
        const QByteArray path = relative.isEmpty() ? name : relative + '/' + name;
        const QByteArray fullPath = root + '/' + path;
        const QString shown = QString::fromUtf8(path);
        struct stat info;
        if (::lstat(fullPath.constData(), &info) != 0) {
            *lines << QStringLiteral("vanished ") + shown;
            continue;
        }
        const QString mode = QString::number(info.st_mode & 07777, 8);
        if (S_ISLNK(info.st_mode)) {
            char target[4096];
            const ssize_t length = ::readlink(fullPath.constData(), target, sizeof target);
            *lines << QStringLiteral("link %1 -> %2").arg(shown, length < 0 ? QStringLiteral("<unreadable>")
                                                                           : QString::fromUtf8(target, int(length)));
        } else if (S_ISDIR(info.st_mode)) {
            *lines << QStringLiteral("dir %1 %2").arg(shown, mode);
            listEntries(root, path, inGitFolder || name == ".git", lines);
        } else if (S_ISREG(info.st_mode)) {
            QString content = QStringLiteral("%1 bytes").arg(qint64(info.st_size));
            QFile file(QFile::decodeName(fullPath));
            if (name == ".git" && !inGitFolder)
                content = file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll().toPercentEncoding("/: "))
                                                         : QStringLiteral("unreadable");
            else if (!inGitFolder)
                content += file.open(QIODevice::ReadOnly)
                    ? QStringLiteral(" sha1 ") + QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex())
                    : QStringLiteral(" unreadable");
            *lines << QStringLiteral("file %1 %2 %3").arg(shown, mode, content);
        } else if (S_ISFIFO(info.st_mode)) {
            *lines << QStringLiteral("pipe %1 %2").arg(shown, mode);
        } else if (S_ISSOCK(info.st_mode)) {
            *lines << QStringLiteral("socket %1 %2").arg(shown, mode);
        } else {
            *lines << QStringLiteral("other %1 %2").arg(shown, mode);
        }
    }
}

QStringList workingDirectoryEntries(const ContainerFixture &container)
{
    QStringList lines;
    listEntries(QFile::encodeName(container.path()), QByteArray(), false, &lines);
    return lines;
}

// ---------------------------------------------------------------------------------------------

struct Side {
    explicit Side(const ContainerFixture &base) : container(ContainerFixture::CopyOf{base}) {}
    ContainerFixture container;
    Outside outside;
    QStringList outsideBefore;
};

QStringList normalized(const QStringList &lines, const Outside &outside)
{
    QStringList result;
    for (const QString &line : lines) {
        QString copy = line;
        result << copy.replace(outside.dir.path(), QStringLiteral("<outside>"));
    }
    return result;
}

QString headOf(const ContainerFixture &container)
{
    int code = 0;
    const QString branch = container.git({QStringLiteral("symbolic-ref"), QStringLiteral("-q"), QStringLiteral("HEAD")}, &code);
    return branch.trimmed() + QLatin1Char(' ') + container.refId(QStringLiteral("HEAD"));
}

} // namespace

class TestEquivalence : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        git_libgit2_init();
        // glibc hands the memory of every object git compresses back to the system and takes it
        // again for the next; on virtual machines, where that is costly, the import of the kit
        // then takes many times as long. git's processes keep their memory instead.
        qputenv("GLIBC_TUNABLES", "glibc.malloc.trim_threshold=1073741824:glibc.malloc.top_pad=67108864");
        QElapsedTimer timer;
        timer.start();
        if (!m_kinds.off().isEmpty())
            qInfo("damage kinds off: %s", qPrintable(m_kinds.off().join(QStringLiteral(", "))));
        QFile rules(m_rulesDir.path() + QStringLiteral("/exclude"));
        QVERIFY(rules.open(QIODevice::WriteOnly));
        rules.write(QByteArray(containerIgnoreRules) + '\n');
        rules.close();
        buildShape(QStringLiteral("kit"));
        for (const QString &shape : m_shapeNames) {
            if (!knownShapes.contains(shape))
                QFAIL(qPrintable(QStringLiteral("VM_EQUIV_SHAPES: no shape \"%1\"; the shapes are %2")
                                     .arg(shape, knownShapes.join(QStringLiteral(", ")))));
        }
    }

    void cleanupTestCase()
    {
        m_shapes.clear();
        git_libgit2_shutdown();
    }

    void sameAsGit_data()
    {
        QTest::addColumn<int>("seed");
        const int count =
            qEnvironmentVariableIsSet("VM_EQUIV_SEEDS") ? qEnvironmentVariableIntValue("VM_EQUIV_SEEDS") : defaultSeeds;
        const int first =
            qEnvironmentVariableIsSet("VM_EQUIV_FIRST_SEED") ? qEnvironmentVariableIntValue("VM_EQUIV_FIRST_SEED") : 1;
        for (int seed = first; seed < first + std::max(count, 1); ++seed)
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
    }

    void sameAsGit()
    {
        QFETCH(int, seed);
        QElapsedTimer timer;
        timer.start();
        // Alternate per seed: the program's own settings, the narrowed checkout forced with few
        // threads, and the checkout over everything.
        ParallelStatusSettings settings;
        CheckoutPaths paths = CheckoutPaths::ProgramSettings;
        const char *settingsName = "program's settings";
        if (seed % 3 == 1) {
            settings.threads = 3;
            settings.minimumEntries = 0;
            paths = CheckoutPaths::Narrowed;
            settingsName = "narrowed, 3 threads";
        } else if (seed % 3 == 2) {
            settings.minimumEntries = std::numeric_limits<size_t>::max();
            paths = CheckoutPaths::Everything;
            settingsName = "checkout over everything";
        }
        const bool startAtV1 = (seed / 2) % 2 == 0;
        const QString shapeName = m_shapeNames.isEmpty() ? QStringLiteral("kit") : m_shapeNames[seed % m_shapeNames.size()];
        qInfo("equivalence seed %d: %s, starting at %s, %s", seed, qPrintable(shapeName), startAtV1 ? "v1" : "v2",
              settingsName);
        buildShape(shapeName);
        if (QTest::currentTestFailed())
            return;
        QStringList problems;
        for (const QString &operation : {QStringLiteral("reset"), QStringLiteral("switch")})
            problems += runScenario(m_shapes[shapeName], unsigned(seed) * 2 + (operation == QLatin1String("switch") ? 1 : 0),
                                    operation, startAtV1, settings, paths);
        ++m_counts.seeds;
        qInfo("seed %d took %lld ms", seed, timer.elapsed());
        if (!problems.isEmpty()) {
            qWarning().noquote() << QStringLiteral("seed %1 (VM_EQUIV_SHAPES=%2 VM_EQUIV_FIRST_SEED=%1 VM_EQUIV_SEEDS=1 repeats it):\n")
                        .arg(seed)
                        .arg(m_shapeNames.join(QLatin1Char(',')))
                    + problems.join(QLatin1Char('\n'));
            QFAIL(qPrintable(QStringLiteral("seed %1: the engine and git differ").arg(seed)));
        }
    }

    // Over every seed of the run: the verifications of a container above the threads' minimum
    // took the threads, and the checkouts whose settings force the narrowed path took it, at
    // least once each; no checkout took it where the settings rule it out.
    void fastPathsRan()
    {
        const FastPathCounts &c = m_counts;
        qInfo("fast paths over %d seeds: verifications threaded %d of %d; checkouts narrowed %d of %d "
              "(resets %d of %d, switches %d of %d; %d of %d with the narrowed checkout forced, %d of %d with the "
              "checkout over everything)",
              c.seeds, c.threadedVerifications, c.verifications, c.narrowedCheckouts, c.checkouts, c.narrowedResets,
              c.resets, c.narrowedCheckouts - c.narrowedResets, c.checkouts - c.resets, c.forcedNarrowed,
              c.forcedCheckouts, c.everythingNarrowed, c.everythingCheckouts);
        if (c.seeds == 0)
            QSKIP("no seed ran");
        QVERIFY2(c.verifications == 0 || c.threadedVerifications > 0, "no verification took the threads");
        QVERIFY2(c.forcedCheckouts == 0 || c.forcedNarrowed > 0,
                 "no checkout took the narrowed path although the settings force it");
        QVERIFY2(c.everythingNarrowed == 0, "a checkout took the narrowed path although the settings rule it out");
    }

private:
    enum class CheckoutPaths { ProgramSettings, Narrowed, Everything };

    // A container with its versions, at v1 and at v2, and its tracked files and folders per
    // version.
    struct Shape {
        std::unique_ptr<ContainerFixture> base;   // at v1
        std::unique_ptr<ContainerFixture> baseV2; // at v2
        QMap<QString, QList<QByteArray>> files;   // tracked regular files per version
        QMap<QString, QList<QByteArray>> folders; // tracked folders per version
    };

    // Builds the container of the shape ("kit" or "toolchain") once; a failure is QtTest's.
    void buildShape(const QString &name)
    {
        Shape &shape = m_shapes[name];
        if (shape.base)
            return;
        QElapsedTimer timer;
        timer.start();
        const bool toolchain = name == QLatin1String("toolchain");
        Tree v1, v2, v2g;
        buildVersions(&v1, &v2, &v2g, toolchain);
        shape.base.reset(new ContainerFixture(false));
        ContainerFixture &base = *shape.base;
        base.git({QStringLiteral("config"), QStringLiteral("core.autocrlf"), QStringLiteral("false")});
        base.gitWithInput({QStringLiteral("fast-import"), QStringLiteral("--quiet")},
                          fastImportStream({{"v1", &v1}, {"v2", &v2}, {"v2g", &v2g}}));
        base.git({QStringLiteral("update-ref"), QStringLiteral("refs/heads/master"), QStringLiteral("v1^{commit}")});
        for (const QString &version : versions)
            base.git({QStringLiteral("update-ref"), QStringLiteral("-d"), QStringLiteral("refs/heads/build-") + version});
        base.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard")});
        QCOMPARE(base.porcelain(), QStringList());
        shape.baseV2.reset(new ContainerFixture(ContainerFixture::CopyOf{base}));
        shape.baseV2->git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("v2")});
        shape.baseV2->git({QStringLiteral("clean"), QStringLiteral("-fdq")});
        QCOMPARE(shape.baseV2->porcelain(), QStringList());
        for (const QString &version : versions) {
            QList<QByteArray> &files = shape.files[version];
            QSet<QByteArray> folders;
            const QStringList entries =
                gitRecords(base, {QStringLiteral("ls-tree"), QStringLiteral("-r"), QStringLiteral("-z"), version});
            for (const QString &entry : entries) {
                const QByteArray path = entry.mid(entry.indexOf(QLatin1Char('\t')) + 1).toUtf8();
                if (entry.startsWith(QLatin1String("100")))
                    files << path;
                for (int slash = path.indexOf('/'); slash >= 0; slash = path.indexOf('/', slash + 1))
                    folders.insert(path.left(slash));
            }
            QVERIFY(files.size() > kitFiles - 200);
            shape.folders[version] = folders.values();
            std::sort(shape.folders[version].begin(), shape.folders[version].end());
        }
        if (toolchain) {
            // What a build leaves and the resets and switches keep: build outputs next to every
            // second file of the version, and an untracked folder holding a repository.
            for (const QString &version : {QStringLiteral("v1"), QStringLiteral("v2")}) {
                ContainerFixture &copy = version == QLatin1String("v1") ? base : *shape.baseV2;
                const QList<QByteArray> &files = shape.files[version];
                for (int i = 0; i < files.size(); i += 2) {
                    const QByteArray &file = files[i];
                    const int slash = file.lastIndexOf('/');
                    const int dot = file.lastIndexOf('.');
                    const QByteArray stem = file.mid(slash + 1, dot > slash ? dot - slash - 1 : -1);
                    const QByteArray folder = file.left(slash + 1);
                    if (stem.isEmpty())
                        continue;
                    copy.writeFileBytes(folder + stem + ".o", binaryContent(unsigned(i), 300 + i % 700));
                    copy.writeFileBytes(folder + '.' + stem + ".o.cmd", "cmd_" + file + " := cc -c\n");
                }
                copy.writeFile(QStringLiteral("kit/m2/vendor-plugin/plugin.c"), "int plugin;\n");
                const QStringList nested = {QStringLiteral("-C"), QStringLiteral("kit/m2/vendor-plugin"), QStringLiteral("-c"),
                                            QStringLiteral("user.name=Nested"), QStringLiteral("-c"),
                                            QStringLiteral("user.email=nested@localhost")};
                copy.git(nested + QStringList{QStringLiteral("init"), QStringLiteral("-q")});
                copy.git(nested + QStringList{QStringLiteral("add"), QStringLiteral("-A")});
                copy.git(nested + QStringList{QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("plugin")});
                QCOMPARE(copy.porcelain(), QStringList{QStringLiteral("?? kit/m2/vendor-plugin/")});
            }
        }
        qInfo("container of shape %s, %d files, built in %lld ms", qPrintable(name), int(shape.files[QStringLiteral("v1")].size()),
              timer.elapsed());
    }



    // How many verifications and checkouts ran, and how many of them took the fast paths.
    struct FastPathCounts {
        int seeds = 0;
        int verifications = 0;
        int threadedVerifications = 0;
        int checkouts = 0;
        int narrowedCheckouts = 0;
        int resets = 0; // of the checkouts
        int narrowedResets = 0;
        int forcedCheckouts = 0;
        int forcedNarrowed = 0;
        int everythingCheckouts = 0;
        int everythingNarrowed = 0;
    };

    void countVerification(const Worker &worker)
    {
        ++m_counts.verifications;
        if (worker.lastVerifyInParallel)
            ++m_counts.threadedVerifications;
    }

    void countCheckout(const Worker &worker, bool reset, CheckoutPaths paths)
    {
        const bool narrowed = worker.lastCheckoutScoped;
        ++m_counts.checkouts;
        m_counts.narrowedCheckouts += narrowed ? 1 : 0;
        if (reset) {
            ++m_counts.resets;
            m_counts.narrowedResets += narrowed ? 1 : 0;
        }
        if (paths == CheckoutPaths::Narrowed) {
            ++m_counts.forcedCheckouts;
            m_counts.forcedNarrowed += narrowed ? 1 : 0;
        } else if (paths == CheckoutPaths::Everything) {
            ++m_counts.everythingCheckouts;
            m_counts.everythingNarrowed += narrowed ? 1 : 0;
        }
    }

    QStringList runScenario(const Shape &shape, unsigned damageSeed, const QString &operation, bool startAtV1,
                            const ParallelStatusSettings &settings, CheckoutPaths paths)
    {
        // One scenario in three uses the v2 with a gitlink in place of v2 (drawn from numbers of
        // its own, whether the kind is on or not).
        std::seed_seq sequence{damageSeed, 0u};
        std::mt19937 plan(sequence);
        const bool withGitlink = plan() % 3 == 0 && m_kinds.has(Gitlink);
        const QString v2 = withGitlink ? QStringLiteral("v2g") : QStringLiteral("v2");
        const QString start = startAtV1 ? QStringLiteral("v1") : v2;
        const ContainerFixture &base = startAtV1 ? *shape.base : *shape.baseV2;
        const QList<QByteArray> files = shape.files.value(start);
        const QList<QByteArray> folders = shape.folders.value(start);
        const QString target = operation == QLatin1String("reset") ? QString() : startAtV1 ? v2 : QStringLiteral("v1");
        const GitlinkIn gitlink = !withGitlink ? GitlinkIn::Neither : startAtV1 ? (target.isEmpty() ? GitlinkIn::Neither : GitlinkIn::Target)
                                                                                 : GitlinkIn::Start;
        Side engine(base);
        Side git(base);
        if (start == QLatin1String("v2g"))
            for (Side *side : {&engine, &git})
                side->container.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), start});
        QStringList damage;
        QString damageKinds;
        bool indexDamaged = false;
        // The copies' index stat data are refreshed as any git command would, so that both start
        // from an index that matches their files. git compares file times in whole seconds: a
        // change of the same size whose modification time is put back is noticed through its
        // change time only once the second of the refresh has passed.
        for (Side *side : {&engine, &git})
            side->container.git({QStringLiteral("update-index"), QStringLiteral("-q"), QStringLiteral("--refresh")});
        const qint64 refreshed = QDateTime::currentSecsSinceEpoch();
        while (QDateTime::currentSecsSinceEpoch() == refreshed)
            QThread::msleep(20);
        for (Side *side : {&engine, &git}) {
            Damage d(side->container, side->outside, damageSeed, files, folders, m_kinds, gitlink);
            d.run();
            damage = d.done;
            damageKinds = d.usedText();
            indexDamaged = d.indexDamaged;
            side->outsideBefore = directorySnapshot(side->outside.dir.path());
        }
        QStringList problems;
        const QString title = QStringLiteral("%1 from %2%3").arg(operation, start, target.isEmpty() ? QString() : QStringLiteral(" to ") + target);
        qInfo("%s: %d damage steps: %s", qPrintable(title), int(damage.size()), qPrintable(damageKinds));
        // An engine that does not answer cannot be stopped; the test ends with the damage and the
        // differences seen until then.
        const auto noAnswer = [&](const char *request) {
            qFatal("%s: no answer to the %s within %d s after this damage:\n  %s\n%s", qPrintable(title), request,
                   answerWaitMs() / 1000, qPrintable(damage.join(QStringLiteral("\n  "))),
                   qPrintable(problems.join(QLatin1Char('\n'))));
        };
        const auto differ = [&](const QString &what, const QStringList &engineLines, const QStringList &gitLines,
                                const QString &aName = QStringLiteral("engine"), const QString &bName = QStringLiteral("git   ")) {
            if (engineLines == gitLines)
                return;
            problems << QStringLiteral("%1: %2 differs:").arg(title, what)
                     << firstDifferences(engineLines, gitLines, aName, bName);
        };
        const auto snapshotOf = [](const Side &side) { return normalized(workingDirectoryEntries(side.container), side.outside); };
        differ(QStringLiteral("the damage (not reproducible)"), snapshotOf(engine), snapshotOf(git));
        {
            QFile exclude(git.container.filePath(QStringLiteral(".git/info/exclude")));
            if (!exclude.open(QIODevice::WriteOnly) || exclude.write(QByteArray(containerIgnoreRules) + '\n') < 0)
                qFatal("cannot write the exclude file");
        }

        // The engine, as the window drives it.
        QString engineOutcome;
        QStringList engineErrors;
        {
            CurrentDirectory cwd(engine.container.path());
            ContainerHost host;
            if (!openLikeTheWindow(host))
                return {QStringLiteral("%1: cannot open the container").arg(title)};
            WorkerWithSettings rig(&host, settings);
            if (!rig.run([&] { emit rig.requester.doVerify(&host.repoContext); }))
                noAnswer("verification");
            countVerification(*rig.worker);
            const bool threadedBefore = rig.worker->lastVerifyInParallel;
            differ(QStringLiteral("the verification before"), engineStatusLines(host.repoContext.statusList),
                   gitStatusLines(git.container));
            engineErrors << rig.recorder.errors;
            rig.recorder.errors.clear();
            rig.recorder.errorLines = 0;
            if (target.isEmpty()) {
                if (!rig.run([&] { emit rig.requester.doReset(&host.repoContext); }))
                    noAnswer("reset");
                engineOutcome = rig.recorder.lastState == 5 ? QStringLiteral("success") : QStringLiteral("failure");
            } else {
                host.revList = new RevList(&host.repoContext);
                git_object *object = nullptr;
                for (quint32 i = 0; host.revList->valid && i < host.revList->count; ++i)
                    if (QString::fromUtf8(host.revList->tagNames.strings[i]) == target)
                        object = host.revList->tagObjects[i];
                if (!object)
                    return {QStringLiteral("%1: version %2 not in the version list").arg(title, target)};
                if (!rig.run([&] { emit rig.requester.doSwitch(&host.repoContext, object); }))
                    noAnswer("switch");
                // A switch whose reopening failed ends in state 8 too, after an error line; a warning
                // (such as an index rebuilt) does not make it fail.
                engineOutcome = rig.recorder.lastState == 8 && rig.recorder.errorLines == 0 ? QStringLiteral("success")
                                                                                            : QStringLiteral("failure");
            }
            countCheckout(*rig.worker, target.isEmpty(), paths);
            qInfo("%s: verification before %s, checkout %s, %s", qPrintable(title),
                  threadedBefore ? "threaded" : "not threaded",
                  rig.worker->lastCheckoutScoped ? "narrowed" : "not narrowed", qPrintable(engineOutcome));
            engineErrors << rig.recorder.errors;
            if (engineOutcome == QLatin1String("success")) {
                if (!rig.run([&] { emit rig.requester.doVerify(&host.repoContext); }))
                    noAnswer("verification after");
                countVerification(*rig.worker);
                const QStringList after = engineStatusLines(host.repoContext.statusList);
                host.dropVersionList();
                closeRepository(&host.repoContext);
                differ(QStringLiteral("the verification after"), after, gitStatusLinesAfter(git, target, indexDamaged));
            }
        }

        // git on its copy.
        if (engineOutcome != QLatin1String("success"))
            gitStatusLinesAfter(git, target, indexDamaged);
        const QString gitOutcome = m_gitOutcome;

        const auto indexOf = [](const Side &side) {
            return gitRecords(side.container, {QStringLiteral("ls-files"), QStringLiteral("-s"), QStringLiteral("-z")});
        };
        const QString rulesFile = m_rulesDir.path() + QStringLiteral("/exclude");
        const auto ignoredStatusOf = [&](const Side &side, bool withRules) {
            QStringList extra;
            if (withRules)
                extra << QStringLiteral("-c") << QStringLiteral("core.excludesFile=") + rulesFile;
            return gitRecords(side.container, extra + QStringList{QStringLiteral("status"), QStringLiteral("--porcelain=v1"),
                                                                  QStringLiteral("-z"), QStringLiteral("--ignored"),
                                                                  QStringLiteral("--untracked-files=all")});
        };
        const bool engineSucceeded = engineOutcome == QLatin1String("success");
        if (engineSucceeded || gitOutcome == QLatin1String("success")) {
            if (engineOutcome != gitOutcome)
                problems << QStringLiteral("%1: the engine reported %2 (%3), git %4")
                                .arg(title, engineOutcome, engineErrors.join(QStringLiteral("; ")), gitOutcome);
            differ(QStringLiteral("the working directory"), snapshotOf(engine), snapshotOf(git));
            differ(QStringLiteral("the index"), indexOf(engine), indexOf(git));
            differ(QStringLiteral("HEAD"), {headOf(engine.container)}, {headOf(git.container)});
            differ(QStringLiteral("the status with ignored files"), ignoredStatusOf(engine, true), ignoredStatusOf(git, false));
        }
        differ(QStringLiteral("the outside of the engine's container"), directorySnapshot(engine.outside.dir.path()),
               engine.outsideBefore, QStringLiteral("after "), QStringLiteral("before"));
        differ(QStringLiteral("the outside of git's container"), directorySnapshot(git.outside.dir.path()),
               git.outsideBefore, QStringLiteral("after "), QStringLiteral("before"));
        if (!problems.isEmpty())
            problems.prepend(QStringLiteral("%1 after this damage:\n  %2").arg(title, damage.join(QStringLiteral("\n  "))));
        return problems;
    }

    // Runs git's reset (or switch) on the git side once, then gives its status lines. An index
    // the damage made unreadable is first built anew from HEAD's version.
    QStringList gitStatusLinesAfter(Side &git, const QString &target, bool indexDamaged)
    {
        int resetCode = 0;
        int cleanCode = 0;
        if (indexDamaged) {
            QFile::remove(git.container.filePath(QStringLiteral(".git/index")));
            git.container.git({QStringLiteral("read-tree"), QStringLiteral("HEAD")}, &resetCode);
        }
        QStringList reset = {QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard")};
        if (!target.isEmpty())
            reset << target;
        if (resetCode == 0)
            git.container.git(reset, &resetCode);
        git.container.git({QStringLiteral("clean"), QStringLiteral("-fdq")}, &cleanCode);
        m_gitOutcome = resetCode == 0 && cleanCode == 0 ? QStringLiteral("success")
                                                         : QStringLiteral("failure (reset %1, clean %2)").arg(resetCode).arg(cleanCode);
        return gitStatusLines(git.container);
    }

    const QStringList versions = {QStringLiteral("v1"), QStringLiteral("v2"), QStringLiteral("v2g")};
    const QStringList knownShapes = {QStringLiteral("kit"), QStringLiteral("toolchain")};
    const KindSelection m_kinds;
    // The shapes the seeds take in turn (VM_EQUIV_SHAPES), and the containers built so far.
    const QStringList m_shapeNames = qEnvironmentVariable("VM_EQUIV_SHAPES", QStringLiteral("kit"))
                                         .split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts);
    std::map<QString, Shape> m_shapes;
    QTemporaryDir m_rulesDir;                    // the container's ignore rules as a git exclude file
    QString m_gitOutcome;
    FastPathCounts m_counts;
};

VM_TEST_MAIN(TestEquivalence)
#include "tst_equivalence.moc"
