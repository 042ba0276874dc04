// Update-package benchmark: writes, checks and applies packages between two versions of a
// synthetic kit and, in the same run, lets git do the equivalent work:
//   write  <->  git diff-tree -r A B  +  git cat-file --batch of the changed blobs (to a file,
//              synced like the package; the unsynced time is printed too)
//   check  <->  reading the package file
//   apply  <->  git bundle create (B ^A)  +  git fetch of that bundle into a copy of the container
// It prints the times, the ratios engine/git and the engine's peak memory for each change rate;
// for the apply also the peak of the heap next to the resident peak (mostly mapped pack pages).
//
//   bench_packages [--files N] [--scale S] [--changes 1,10,50] [--repeat R] [--dir PATH] [--keep]
//
// --files: number of ordinary files of the kit (default 20000); --scale: factor on every file
// size, the large files are 50, 100 and 200 MB at 1.0 (default 1.0); --dir: where the
// containers go (default: a new temporary folder, removed at the end unless --keep); --repeat:
// write and check (engine and git) run R times and the fastest run counts (default 3), since a
// shared machine's load makes single runs noisy; the apply runs once per side.
#include "CreatePayLoad.h"
#include "GitHolders.h"
#include "RepositoryContext.h"
#include "Worker.h"
#include "WorkerHost.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextStream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

// Builds a repository holding a base version A and one tagged version per change rate from seeded
// pseudo-random data, fetches A into a second repository, and then measures one version after
// another. For every version the steps depend on each other: the write produces the package file
// that the check and the apply read, and the apply runs on fresh copies of the second repository.
// Engine calls run inside this process through EngineContainer::measure, while the git commands
// run as children through run(), so their memory figures come from different sources. A failed
// step ends the program through die().
extern char **environ;

namespace {

// Shared by die(), the engine's log handler and main. The stream is buffered, and Qt::endl flushes
// it, so each result row appears as soon as it is complete.
QTextStream out(stdout);

// Ends the whole program with exit code 2, so callers need no error path after it.
[[noreturn]] void die(const QString &message)
{
    out << "bench_packages: " << message << Qt::endl;
    std::exit(2);
}

// --- process helpers -----------------------------------------------------------------------

struct RunResult {
    // Wall-clock time from just before the spawn until the child has been reaped, so process
    // start-up counts as part of the command.
    double seconds = 0;
    long maxRssKb = 0;
};

// Runs argv with stdin/stdout redirected to files (or /dev/null); dies on failure.
RunResult run(const QStringList &arguments, const QString &stdinFile = QString(), const QString &stdoutFile = QString())
{
    // The byte arrays own the text that argv points into, so they must stay alive and unchanged
    // until the spawn; the pointers are therefore taken only after all strings are stored.
    std::vector<QByteArray> storage;
    std::vector<char *> argv;
    for (const QString &argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    for (QByteArray &argument : storage)
        argv.push_back(argument.data());
    // The argument list has no length of its own; the null pointer marks its end.
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray in = stdinFile.isEmpty() ? QByteArray("/dev/null") : QFile::encodeName(stdinFile);
    const QByteArray outName = stdoutFile.isEmpty() ? QByteArray("/dev/null") : QFile::encodeName(stdoutFile);
    posix_spawn_file_actions_addopen(&actions, 0, in.constData(), O_RDONLY, 0);
    // O_TRUNC matters because the same output path is reused between calls; without it a shorter
    // output would keep the tail of a longer earlier one.
    posix_spawn_file_actions_addopen(&actions, 1, outName.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        die("cannot start " + arguments.join(' '));
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage = {};
    // wait4 reports the usage of this one child, whereas RUSAGE_CHILDREN would give the largest
    // peak over all children so far. On Linux ru_maxrss is in kilobytes.
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        die("failed: " + arguments.join(' '));
    RunResult result;
    result.seconds = timer.nsecsElapsed() / 1e9;
    result.maxRssKb = usage.ru_maxrss;
    return result;
}

// Writes a file's data to the disk, as the package writer does before it renames the package.
void syncFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0)
        die("cannot sync " + path);
    ::close(fd);
}

// Returns the command's standard output as text by sending it to the scratch file and reading that
// back. The scratch file is overwritten by each call, so it holds only the latest output.
QString capture(const QStringList &arguments, const QString &scratch)
{
    run(arguments, QString(), scratch);
    QFile file(scratch);
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

// --- memory ----------------------------------------------------------------------------------

long statusValueKb(const char *key)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Resets the process's peak resident size to its current size (Linux: clear_refs value 5).
void resetPeak()
{
    QFile clear("/proc/self/clear_refs");
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Samples the heap in use (malloc's arenas and mapped blocks) and the anonymous and file-backed
// resident memory every few milliseconds while a request runs, keeping the largest values. The
// resident peak of an apply is mostly mapped pack pages, which the kernel can reclaim; the heap
// is what the program itself holds.
class MemorySampler
{
public:
    MemorySampler() : m_thread([this] { sampleUntilStopped(); }) {}
    ~MemorySampler() { stop(); }
    // Can be called more than once: joinable() is false after the first join, so the destructor
    // does nothing further when measure() has already stopped the sampling.
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // A sampled figure: a peak that rises and falls between two samples is missed, and a request
    // that ends before the first sample leaves 0.
    long heapPeakKb() const { return m_heapKb; }
    long anonymousPeakKb() const { return m_anonymousKb; }
    long fileBackedPeakKb() const { return m_fileKb; }

private:
    void sampleUntilStopped()
    {
        while (!m_stop) {
            const struct mallinfo2 info = mallinfo2();
            // Only the sampling thread writes these maxima, so a separate load and store loses no
            // update; the atomics make the values readable from the measuring thread.
            m_heapKb = std::max<long>(m_heapKb, long((info.uordblks + info.hblkhd) / 1024));
            m_anonymousKb = std::max(m_anonymousKb.load(), statusValueKb("RssAnon:"));
            m_fileKb = std::max(m_fileKb.load(), statusValueKb("RssFile:"));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_heapKb{0};
    std::atomic<long> m_anonymousKb{0};
    std::atomic<long> m_fileKb{0};
    // Declared last on purpose: members are initialised in declaration order, and the thread
    // starts reading m_stop and the maxima as soon as it is constructed.
    std::thread m_thread;
};

// --- synthetic kit ----------------------------------------------------------------------------

struct Random {
    quint64 state;
    // The state must not be zero, because shifts and xors would then return zero forever; the
    // added 1 gives seed 0 the state 1. The multiplication wraps and spreads neighbouring seeds
    // far apart.
    explicit Random(quint64 seed) : state(seed * 0x9E3779B97F4A7C15ULL + 1) {}
    // Each step feeds the next, so their order defines the sequence. From state 1 the three lines
    // give 8193, 8257 and 1082269761.
    quint64 next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    // Returns a value from 0 to n - 1; n must not be 0.
    quint64 below(quint64 n) { return next() % n; }
};

// Content that compresses somewhat like a binary kit: 64-byte blocks, half of them random
// 6-bit bytes, half repeating the block before.
QByteArray makeContent(qint64 size, quint64 seed)
{
    QByteArray data(int(size), '\0');
    Random random(seed);
    char *p = data.data();
    for (qint64 block = 0; block < size; block += 64) {
        // The last block may be short: a size of 100 gives blocks of 64 and 36 bytes.
        const qint64 length = qMin<qint64>(64, size - block);
        // The first block has no predecessor to copy, so it is always filled with random bytes.
        // The size test comes first, which means no random number is drawn for that block.
        if (block >= 64 && (random.next() & 1)) {
            memcpy(p + block, p + block - 64, size_t(length));
        } else {
            // Writes eight bytes per random number, with the mask clearing the top two bits of
            // every byte. The inner minimum keeps the last copy inside the block: 36 bytes are
            // written as four times 8 and once 4.
            for (qint64 i = 0; i < length; i += 8) {
                const quint64 word = random.next() & 0x3F3F3F3F3F3F3F3FULL;
                memcpy(p + block + i, &word, size_t(qMin<qint64>(8, length - i)));
            }
        }
    }
    return data;
}

// One entry of a version's file list. The content lives only in the repository under id; size is
// kept so that a changed file can be regenerated at the same length.
struct KitFile {
    QByteArray path;
    qint64 size;
    git_oid id;
};

// Stores the content in the repository's object database and returns its id; no tree refers to it
// until commitVersion lists it.
git_oid writeBlob(git_repository *repo, const QByteArray &content)
{
    git_oid id;
    if (git_blob_create_from_buffer(&id, repo, content.constData(), size_t(content.size())) != 0)
        die("blob: " + gitLastErrorText());
    return id;
}

// Writes the files as a tree, a parentless commit and the annotated tag `tag`; returns the tree.
git_oid commitVersion(git_repository *repo, const std::vector<KitFile> &files, const char *tag)
{
    // An in-memory index bound to no repository, so the container's own index file is not touched.
    // That is also why the repository is passed explicitly when the tree is written.
    git_index *index = nullptr;
    if (git_index_new(&index) != 0)
        die("index");
    GitIndexPtr indexHolder(index);
    for (const KitFile &file : files) {
        git_index_entry entry = {};
        entry.mode = GIT_FILEMODE_BLOB;
        entry.id = file.id;
        entry.path = file.path.constData();
        if (git_index_add(index, &entry) != 0)
            die("index add: " + gitLastErrorText());
    }
    git_oid treeId;
    if (git_index_write_tree_to(&treeId, index, repo) != 0)
        die("tree: " + gitLastErrorText());
    git_tree *tree = nullptr;
    if (git_tree_lookup(&tree, repo, &treeId) != 0)
        die("tree lookup: " + gitLastErrorText());
    GitTreePtr treeHolder(tree);
    git_signature *signature = nullptr;
    // The fixed time, together with the fixed name, keeps commit and tag ids the same for the same
    // tree and tag name.
    if (git_signature_new(&signature, "bench", "bench@example.invalid", 1700000000, 0) != 0)
        die("signature: " + gitLastErrorText());
    GitSignaturePtr signatureHolder(signature);
    git_oid commitId;
    // No reference is updated and no parent is given, so only the tag created below makes the
    // commit reachable for git fetch and bundle.
    if (git_commit_create(&commitId, repo, nullptr, signature, signature, nullptr, tag, tree, 0, nullptr) != 0)
        die("commit: " + gitLastErrorText());
    git_commit *commit = nullptr;
    if (git_commit_lookup(&commit, repo, &commitId) != 0)
        die("commit lookup: " + gitLastErrorText());
    GitCommitPtr commitHolder(commit);
    git_oid tagId;
    if (git_tag_create(&tagId, repo, tag, reinterpret_cast<git_object *>(commit), signature, tag, 1) != 0)
        die("tag: " + gitLastErrorText());
    return treeId;
}

// Gives the text form in which ids are passed to git and compared with its output.
QString hex(const git_oid &id) { return PatchUtils::oidToString(&id); }

// --- engine requests --------------------------------------------------------------------------

struct EngineRun {
    double seconds = 0;
    long peakKb = 0;
    long heapPeakKb = 0;      // sampled
    long anonymousPeakKb = 0; // sampled
    long fileBackedPeakKb = 0; // sampled
    long baseKb = 0;
    // The last state the worker signalled, or -1 if it signalled none; main compares it with the
    // value expected for each request.
    int state = -1;
};

// Opens a container for engine requests and closes it again on destruction. Opening happens in the
// constructor and so stays outside the time that measure() takes. Callers create a new one for
// each run, so no run reuses the repository handle of the run before.
class EngineContainer
{
public:
    explicit EngineContainer(const QString &path) : worker(&host)
    {
        if (openRepository(&host.repoContext, QFile::encodeName(path).constData()) != 0)
            die("cannot open " + path + ": " + gitLastErrorText());
        addContainerIgnoreRules(host.repoContext.repo);
        // Connected without a receiver object, so the lambda runs directly inside the emitting
        // call and lastState is up to date when the request returns.
        QObject::connect(&worker, &Worker::setVisuState, [this](int state) { lastState = state; });
        QObject::connect(&worker, &Worker::log, [](int level, const QString &message) {
            if (level >= 3)
                out << "  engine error: " << message << Qt::endl;
        });
    }
    ~EngineContainer() { closeRepository(&host.repoContext); }

    // Runs one request and collects its figures. The request must finish its work before it
    // returns, since no event loop runs here. The state and the kernel's peak are reset first, so
    // that nothing from an earlier request is reported as this one's.
    template <typename Request> EngineRun measure(Request request)
    {
        EngineRun result;
        lastState = -1;
        resetPeak();
        result.baseKb = statusValueKb("VmRSS:");
        MemorySampler sampler;
        QElapsedTimer timer;
        timer.start();
        request(worker);
        // Read before the sampler is stopped, because joining its thread can wait for the rest of
        // a 5 ms sleep.
        result.seconds = timer.nsecsElapsed() / 1e9;
        sampler.stop();
        result.peakKb = statusValueKb("VmHWM:");
        result.heapPeakKb = sampler.heapPeakKb();
        result.anonymousPeakKb = sampler.anonymousPeakKb();
        result.fileBackedPeakKb = sampler.fileBackedPeakKb();
        result.state = lastState;
        return result;
    }

    // The host has to come before the worker, which receives its address during construction and
    // is destroyed first.
    WorkerHost host;
    Worker worker;
    int lastState = -1;
};

// Reads the file once from start to end and throws the data away. Opening and allocating the
// buffer are not timed, and Unbuffered keeps QFile from adding a buffer of its own.
double readFileSeconds(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        die("cannot read " + path);
    QByteArray buffer(8 * 1024 * 1024, '\0');
    QElapsedTimer timer;
    timer.start();
    // Both the end of the file (0) and a read error (-1) end the loop.
    while (file.read(buffer.data(), buffer.size()) > 0) {
    }
    return timer.nsecsElapsed() / 1e9;
}

// Expects kilobytes, so callers holding bytes divide by 1024 first: 50,000,000 bytes are 48828 kB
// and print as "48 MB".
QString mb(double kb) { return QString::number(kb / 1024.0, 'f', 0) + " MB"; }
QString secs(double s) { return QString::number(s, 'f', 2) + " s"; }
// A value below 1 means the first side was faster; a zero divisor prints a dash.
QString ratio(double a, double b) { return b > 0 ? QString::number(a / b, 'f', 2) : QStringLiteral("-"); }

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int fileCount = 20000;
    double scale = 1.0;
    QList<int> changeRates = {1, 10, 50};
    QString baseDir;
    bool keep = false;
    int repeat = 3;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString &arg = args[i];
        // An option that needs a value but stands last matches no branch and ends in the usage
        // message.
        const bool hasValue = i + 1 < args.size();
        if (arg == "--files" && hasValue)
            fileCount = args[++i].toInt();
        else if (arg == "--scale" && hasValue)
            scale = args[++i].toDouble();
        else if (arg == "--changes" && hasValue) {
            // A given list replaces the default rates instead of adding to them.
            changeRates.clear();
            for (const QString &rate : args[++i].split(','))
                changeRates << rate.toInt();
        } else if (arg == "--dir" && hasValue)
            baseDir = args[++i];
        else if (arg == "--keep")
            keep = true;
        else if (arg == "--repeat" && hasValue)
            repeat = qMax(1, args[++i].toInt());
        else
            die("usage: bench_packages [--files N] [--scale S] [--changes 1,10,50] [--repeat R] [--dir PATH] [--keep]");
    }
    // Text that is not a number converts to 0, so a mistyped count or scale is also stopped here.
    if (fileCount < 10 || scale <= 0)
        die("need at least 10 files and a positive scale");

    // The folder given with --dir is only the parent; the run works in a new, uniquely named
    // folder inside it.
    QTemporaryDir temporary(baseDir.isEmpty() ? QDir::tempPath() + "/vm-bench-XXXXXX" : baseDir + "/vm-bench-XXXXXX");
    temporary.setAutoRemove(!keep);
    const QString root = temporary.path();
    const QString scratch = root + "/scratch.txt";
    // Has to precede every other libgit2 call. It returns the number of active initialisations, so
    // only a negative value is an error.
    if (git_libgit2_init() < 0)
        die("libgit2");

    // The source container: version A and one version per change rate, objects loose as a
    // program-made container holds them before any garbage collection.
    const QString source = root + "/source";
    run({"git", "init", "-q", source});
    QFile(source + "/.git/devstamp").open(QIODevice::WriteOnly);
    QElapsedTimer setup;
    setup.start();
    git_repository *repo = nullptr;
    if (git_repository_open(&repo, QFile::encodeName(source).constData()) != 0)
        die("open source");
    GitRepositoryPtr repoHolder(repo);

    std::vector<KitFile> files;
    Random random(7);
    qint64 kitBytes = 0;
    for (int i = 0; i < fileCount; ++i) {
        // Splits the files by size: 70 % from 1 to 8 KB, 25 % from 8 to 64 KB and 5 % from 64 KB
        // to 1 MB, before scaling. With 20000 files that is about 14000, 5000 and 1000.
        const quint64 pick = random.below(100);
        qint64 size = pick < 70 ? 1024 + qint64(random.below(7 * 1024))
                    : pick < 95 ? 8 * 1024 + qint64(random.below(56 * 1024))
                                : 64 * 1024 + qint64(random.below(960 * 1024));
        // A small scale could round a size down to 0; every file keeps at least one byte.
        size = qMax<qint64>(1, qint64(size * scale));
        KitFile file;
        // Puts 50 files in each s folder and 20 s folders in each d folder. File 12345 becomes
        // kit/d12/s06/file012345.bin, since 12345 / 50 is 246 and 246 % 20 is 6.
        file.path = QStringLiteral("kit/d%1/s%2/file%3.bin").arg(i / 1000, 2, 10, QChar('0')).arg((i / 50) % 20, 2, 10, QChar('0')).arg(i, 6, 10, QChar('0')).toUtf8();
        file.size = size;
        file.id = writeBlob(repo, makeContent(size, quint64(i) + 1));
        files.push_back(file);
        kitBytes += size;
    }
    const qint64 bigSizes[3] = {qint64(50e6 * scale), qint64(100e6 * scale), qint64(200e6 * scale)};
    // The large files are appended after the ordinary ones, at index fileCount and above; the
    // change loop below relies on this to leave them out of the random picks.
    for (int b = 0; b < 3; ++b) {
        KitFile file;
        file.path = QStringLiteral("kit/big/large%1.dat").arg(b).toUtf8();
        file.size = bigSizes[b];
        file.id = writeBlob(repo, makeContent(file.size, 1000000 + quint64(b)));
        files.push_back(file);
        kitBytes += file.size;
    }
    const git_oid treeA = commitVersion(repo, files, "A");
    out << "kit: " << files.size() << " files, " << mb(kitBytes / 1024.0) << " (large files "
        << mb(bigSizes[0] / 1024.0) << ", " << mb(bigSizes[1] / 1024.0) << ", " << mb(bigSizes[2] / 1024.0) << ")"
        << Qt::endl;

    // What the measuring loop needs to know about one changed version. tree identifies the content
    // and tagId the annotated tag object; changed counts the picked ordinary files without the
    // large one.
    struct Version {
        int rate;
        QString tag;
        git_oid tree;
        git_oid tagId;
        qint64 largestChanged;
        int changed;
    };
    QList<Version> versions;
    for (int rate : changeRates) {
        // Every version starts from the files of A, not from the version before it, so the rates
        // are independent of each other.
        std::vector<KitFile> changed = files;
        Random pick(quint64(rate) * 31 + 5);
        // Multiplied in 64 bits before dividing: 20000 files at 10 % give 2000. For 10 files at 1
        // % the division gives 0, which is raised to one file.
        const int count = qMax(1, int(qint64(fileCount) * rate / 100));
        std::vector<bool> touched(size_t(fileCount), false);
        int done = 0;
        // Draws again whenever a file was already picked, so exactly count different files are
        // marked. This ends as long as count is not larger than fileCount, which holds for rates
        // up to 100.
        while (done < count) {
            const int i = int(pick.below(quint64(fileCount)));
            if (touched[size_t(i)])
                continue;
            touched[size_t(i)] = true;
            ++done;
        }
        // 80 % of the picked files change, 10 % go, and as many new files come.
        int n = 0;
        std::vector<KitFile> next;
        for (int i = 0; i < int(changed.size()); ++i) {
            KitFile file = changed[size_t(i)];
            if (i < fileCount && touched[size_t(i)]) {
                // n counts only the picked files, so the kinds repeat every ten picks: the first
                // is removed, the second brings a new file, the other eight change. Of 2000 picks,
                // 200 go, 200 come and 1600 change.
                const int kind = n++ % 10;
                if (kind == 0)
                    continue; // removed
                if (kind == 1) {
                    KitFile added = file;
                    // mid(4) drops the leading "kit/", so kit/d12/s06/x becomes
                    // kit/new/r10/d12/s06/x at rate 10.
                    added.path = "kit/new/r" + QByteArray::number(rate) + "/" + file.path.mid(4);
                    added.id = writeBlob(repo, makeContent(file.size, quint64(rate) * 1000003 + quint64(i)));
                    next.push_back(added);
                    // The picked file itself stays as it was; only the new file beside it differs
                    // from A.
                    next.push_back(file);
                    continue;
                }
                // Same path and size, but a seed other than the i + 1 used for this file in
                // version A.
                file.id = writeBlob(repo, makeContent(file.size, quint64(rate) * 7919 + quint64(i)));
            }
            next.push_back(file);
        }
        // One large file changes too: the 50, 100 and 200 MB one for the growing rates.
        const int big = versions.size() < 3 ? versions.size() : 2;
        for (KitFile &file : next) {
            if (file.path == QStringLiteral("kit/big/large%1.dat").arg(big).toUtf8())
                file.id = writeBlob(repo, makeContent(file.size, 2000000 + quint64(rate)));
        }
        // The list is out of path order by now: the large files stand at the end although kit/big
        // sorts first, and new files stand next to their originals.
        std::sort(next.begin(), next.end(), [](const KitFile &a, const KitFile &b) { return a.path < b.path; });
        Version version;
        version.rate = rate;
        version.tag = QStringLiteral("B%1").arg(rate);
        version.tree = commitVersion(repo, next, version.tag.toUtf8().constData());
        git_reference *ref = nullptr;
        if (git_reference_lookup(&ref, repo, ("refs/tags/" + version.tag).toUtf8().constData()) != 0)
            die("tag lookup: " + gitLastErrorText());
        GitReferencePtr refHolder(ref);
        // For an annotated tag the reference points at the tag object, not at the commit. The
        // returned pointer belongs to the reference, so the id is copied before refHolder frees
        // it.
        version.tagId = *git_reference_target(ref);
        version.largestChanged = bigSizes[big];
        version.changed = count;
        versions << version;
    }
    // Releases the handle used for building before anything is measured, and well before libgit2
    // is shut down.
    repoHolder.reset();

    // The destination template: a container that holds version A only (fetched, so packed).
    const QString destination = root + "/destination";
    run({"git", "init", "-q", destination});
    QFile(destination + "/.git/devstamp").open(QIODevice::WriteOnly);
    // The refspec names only the tag A, so none of the changed versions reaches the destination.
    run({"git", "-C", destination, "fetch", "-q", source, "refs/tags/A:refs/tags/A"});
    out << "setup: " << secs(setup.nsecsElapsed() / 1e9) << Qt::endl << Qt::endl;

    out << "rate  changed  | write engine / git (ratio) | check engine / read (ratio) | apply engine / git (ratio)"
           " | engine peak memory: write, check, apply (largest changed file)"
        << Qt::endl;
    for (const Version &version : versions) {
        const QString package = root + QStringLiteral("/B%1.mgr").arg(version.rate);

        // write
        CreatePayLoad payload;
        payload.originTreeId = treeA;
        payload.targetTreeId = version.tree;
        payload.targetTagId = version.tagId;
        payload.outFileName = package;
        // Over the rounds the time is the fastest one, the peak the largest one and the base
        // memory that of the last round.
        EngineRun write;
        double gitWrite = 0;         // including the sync of its output, as the package is synced
        double gitWriteUnsynced = 0;
        RunResult catFile;
        for (int round = 0; round < repeat; ++round) {
            EngineRun run_;
            {
                // The inner scope closes the container before the git commands run on the same
                // repository.
                EngineContainer container(source);
                run_ = container.measure([&](Worker &w) { w.doCreateButtonClicked(payload); });
            }
            if (run_.state != 10 || !QFileInfo::exists(package))
                die("writing the package failed");
            if (round == 0 || run_.seconds < write.seconds)
                write.seconds = run_.seconds;
            write.peakKb = qMax(write.peakKb, run_.peakKb);
            write.baseKb = run_.baseKb;

            // git: the changed files and their contents
            QElapsedTimer gitWriteTimer;
            // Covers the whole git side: listing the changes, picking out the ids and writing the
            // contents.
            gitWriteTimer.start();
            const QString diff =
                capture({"git", "-C", source, "diff-tree", "-r", hex(treeA), hex(version.tree)}, scratch);
            QFile ids(root + "/ids.txt");
            ids.open(QIODevice::WriteOnly);
            for (const QString &line : diff.split('\n', Qt::SkipEmptyParts)) {
                // A raw diff-tree line holds old mode, new mode, old id, new id and then the
                // status with the path, so field 3 is the new blob and field 4 starts with the
                // status letter. Deleted files are skipped because they have no new blob to read.
                const QStringList fields = line.split(' ');
                if (fields.size() >= 5 && !fields[4].startsWith('D'))
                    ids.write(fields[3].toLatin1() + '\n');
            }
            // Flushes the ids to the file before the child opens it as its input.
            ids.close();
            const RunResult cat = run({"git", "-C", source, "cat-file", "--batch"}, ids.fileName(), root + "/cat-file.out");
            // Taken before the sync, so one run yields both the unsynced and the synced time.
            const double unsynced = gitWriteTimer.nsecsElapsed() / 1e9;
            syncFile(root + "/cat-file.out");
            const double seconds = gitWriteTimer.nsecsElapsed() / 1e9;
            if (round == 0 || seconds < gitWrite)
                gitWrite = seconds;
            if (round == 0 || unsynced < gitWriteUnsynced)
                gitWriteUnsynced = unsynced;
            catFile.maxRssKb = qMax(catFile.maxRssKb, cat.maxRssKb);
        }

        // check
        double read = 0;
        EngineRun check;
        for (int round = 0; round < repeat; ++round) {
            readFileSeconds(package); // both from the page cache
            const double seconds = readFileSeconds(package);
            if (round == 0 || seconds < read)
                read = seconds;
            EngineRun run_;
            {
                // Uses the template itself rather than a copy. The apply copies of this and all
                // later versions are made from it, so it must keep holding version A only.
                EngineContainer container(destination);
                run_ = container.measure([&](Worker &w) { w.doCheckPatchFile(package); });
            }
            if (run_.state != 14)
                die("checking the package failed");
            if (round == 0 || run_.seconds < check.seconds)
                check.seconds = run_.seconds;
            check.peakKb = qMax(check.peakKb, run_.peakKb);
            check.baseKb = run_.baseKb;
        }

        // apply, each side on its own copy of the destination
        const QString engineCopy = root + "/apply-engine";
        const QString gitCopy = root + "/apply-git";
        // If the target folder existed, cp would place the copy inside it instead of at this path.
        QDir(engineCopy).removeRecursively();
        QDir(gitCopy).removeRecursively();
        run({"cp", "-a", destination, engineCopy});
        run({"cp", "-a", destination, gitCopy});
        EngineRun apply;
        {
            EngineContainer container(engineCopy);
            apply = container.measure([&](Worker &w) { w.doApplyPatch(package); });
        }
        if (apply.state != 17)
            die("applying the package failed");
        const QString bundle = root + "/B.bundle";
        // The argument ^refs/tags/A leaves out what version A already provides, as gitCopy holds
        // A. The time of this command and that of the fetch together form the git side.
        const RunResult bundleRun =
            run({"git", "-C", source, "bundle", "create", "-q", bundle, "refs/tags/" + version.tag, "^refs/tags/A"});
        const RunResult fetchRun = run({"git", "-C", gitCopy, "fetch", "-q", bundle,
                                        "refs/tags/" + version.tag + ":refs/tags/" + version.tag});
        const double gitApply = bundleRun.seconds + fetchRun.seconds;
        // The ^{tree} suffix follows the tag through its commit to the tree, which must equal the
        // one built during setup; otherwise the measured time would belong to a wrong result.
        const QString engineTree = capture({"git", "-C", engineCopy, "rev-parse", version.tag + "^{tree}"}, scratch).trimmed();
        if (engineTree != hex(version.tree))
            die("the applied version has the wrong tree");

        out << QString("%1%  %2  | %3 / %4 (%5) | %6 / %7 (%8) | %9 / %10 (%11) | %12, %13, %14 (%15)")
                   .arg(version.rate, 3)
                   .arg(version.changed, 7)
                   .arg(secs(write.seconds), secs(gitWrite), ratio(write.seconds, gitWrite))
                   .arg(secs(check.seconds), secs(read), ratio(check.seconds, read))
                   .arg(secs(apply.seconds), secs(gitApply), ratio(apply.seconds, gitApply))
                   .arg(mb(write.peakKb), mb(check.peakKb), mb(apply.peakKb))
                   .arg(mb(version.largestChanged / 1024.0))
            << Qt::endl;
        // Each arg() call fills the lowest-numbered places still open, so %11 belongs to the last
        // call although it stands early in the text.
        out << QString("      package %1; git: diff-tree+cat-file %2 with its output synced, %11 unsynced (cat-file peak "
                       "%3), bundle %4 (peak %5) + fetch %6 (peak %7); engine memory before each run %8, %9, %10")
                   .arg(mb(QFileInfo(package).size() / 1024.0))
                   .arg(secs(gitWrite), mb(catFile.maxRssKb))
                   .arg(secs(bundleRun.seconds), mb(bundleRun.maxRssKb), secs(fetchRun.seconds), mb(fetchRun.maxRssKb))
                   .arg(mb(write.baseKb), mb(check.baseKb), mb(apply.baseKb))
                   .arg(secs(gitWriteUnsynced))
            << Qt::endl;
        // The anonymous and file-backed peaks are kept separately and may come from different
        // moments, so they need not add up to the resident peak.
        out << QString("      apply peak: heap %1 | resident %2 (anonymous %3, file-backed mappings %4)")
                   .arg(mb(apply.heapPeakKb), mb(apply.peakKb), mb(apply.anonymousPeakKb), mb(apply.fileBackedPeakKb))
            << Qt::endl;
        // Deletes the large intermediate files after each version, so disk use does not grow with
        // every copy and bundle.
        QDir(engineCopy).removeRecursively();
        QDir(gitCopy).removeRecursively();
        QFile::remove(bundle);
        QFile::remove(root + "/cat-file.out");
        if (!keep)
            QFile::remove(package);
    }
    // Pairs with the initialisation above; by now repoHolder is empty and every EngineContainer
    // has closed its repository at the end of its scope.
    git_libgit2_shutdown();
    if (keep)
        out << "kept: " << root << Qt::endl;
    return 0;
}
