// Times the engine's verify, reset and switch on a generated kit, next to the git command line
// doing the same work in the same run.
//
//   bench_engine [FILES] [SIZE_SCALE] [RUNS] [OPERATIONS]
//   bench_engine --toolchain [FILES] [SIZE_SCALE] [RUNS] [OPERATIONS]
//
// FILES (default 20000) files in nested folders with mixed sizes, multiplied by SIZE_SCALE
// (default 1.0). Two versions A and B are built as a container with the git command line
// (annotated tags on parentless commits). Each operation runs RUNS times (default 7, at least
// 5), engine and git taking turns, each run starting from the same state for both; a shared
// machine's load then falls on both sides alike. Printed are the median and the minimum of the
// per-round ratio engine / git, and the median times; with VM_BENCH_ROUNDS set, every round's
// times too. OPERATIONS (default "verify,reset,reset-ignored,switch") picks what runs, for example
// a single operation under a profiler. The kit lives below TMPDIR.
//
// With --toolchain the kit is shaped like a real toolchain (a kernel header tree next to a
// compiler's development tree): FILES (default 4,000) regular files in folders up to twelve
// levels deep, some of them far fuller than others; 0.6% of them static libraries of 1-6 MB and
// 2.4% binaries of 64-512 KiB (about 150 MB at SIZE_SCALE 1.0, which multiplies every size);
// executables; 3% links to files and folders, two links pointing at each other and one at its
// own folder. Version B changes about half the files (45% other content, 3% removed, 3% new, mode
// changes, files made links and back). Once built, the kit gets what a build leaves and keeps:
// 15 ignored outputs ("*.o", ".*.o.cmd") for each file, in its folder, and an untracked folder
// holding a repository of its own. Its OPERATIONS (default "verify,reset,switch"):
//   verify  after the rest of the build damage (2.5 untracked files for each file, most next to
//           the kit's files and a fifth in untracked folders; 5% of the files deleted, 5% edited,
//           1.25% with the other mode, 0.5% made links, as many links made files), against
//           "git status"; every entry of the engine's list must be git's;
//   reset   after that damage, against "git reset --hard" and "git clean -fd";
//   switch  from A to B with the build's outputs in place, against "git reset --hard B" and
//           "git clean -fd".
// After each reset and switch (of either side) HEAD's tree and "git status --ignored" must be
// what git's commands leave.
#include "GitHolders.h"
#include "RepositoryContext.h"
#include "Worker.h"
#include "WorkerHost.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QTextStream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace {

QTextStream out(stdout);

[[noreturn]] void fail(const QString &message)
{
    QTextStream(stderr) << "bench_engine: " << message << Qt::endl;
    std::exit(1);
}

// Runs program with arguments and returns what it printed on its standard output. The child is
// started with posix_spawn (no copy of this process's page tables, as fork() makes): after a
// fork, every page of the engine's memory that the next timed run writes would take a fault
// first, a cost the program never pays, since it starts no process between its operations.
QByteArray runProgram(const QByteArray &program, const QList<QByteArray> &arguments)
{
    QList<QByteArray> bytes{program};
    bytes += arguments;
    std::vector<char *> argv;
    for (QByteArray &argument : bytes)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0)
        fail(QStringLiteral("cannot make a pipe for %1").arg(QString::fromLocal8Bit(program)));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    pid_t child = 0;
    const int spawnError = ::posix_spawnp(&child, program.constData(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    if (spawnError != 0)
        fail(QStringLiteral("cannot start %1: %2").arg(QString::fromLocal8Bit(program), QString::fromLocal8Bit(std::strerror(spawnError))));
    QByteArray printed;
    char buffer[65536];
    for (ssize_t got; (got = ::read(output[0], buffer, sizeof buffer)) != 0;) {
        if (got > 0)
            printed.append(buffer, int(got));
        else if (errno != EINTR)
            break;
    }
    ::close(output[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(QStringLiteral("%1 %2 failed").arg(QString::fromLocal8Bit(program), QString::fromLocal8Bit(arguments.join(' '))));
    return printed;
}

QList<QByteArray> gitArguments(const QString &workdir, const QStringList &arguments)
{
    QList<QByteArray> bytes{QByteArrayLiteral("-C"), QFile::encodeName(workdir)};
    for (const QString &argument : arguments)
        bytes << argument.toUtf8();
    return bytes;
}

QString runGit(const QString &workdir, const QStringList &arguments)
{
    return QString::fromUtf8(runProgram(QByteArrayLiteral("git"), gitArguments(workdir, arguments)));
}

// The peak memory of one git run, in KiB. A child started from this process carries this
// process's peak into its own (the kernel records the memory it left at exec), so git runs below
// a small helper (this program with --peak-rss) that reads git's own figure.
long gitPeakKiB(const QString &workdir, const QStringList &arguments)
{
    QList<QByteArray> helperArguments{QByteArrayLiteral("--peak-rss"), QByteArrayLiteral("git")};
    helperArguments += gitArguments(workdir, arguments);
    return runProgram(QFile::encodeName(QCoreApplication::applicationFilePath()), helperArguments).trimmed().toLong();
}

// The helper of gitPeakKiB: runs argv[0] with its arguments, its output discarded, and prints its
// peak memory in KiB; fails as the command fails.
int printPeakOf(char *argv[])
{
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0)
            ::dup2(null, STDOUT_FILENO);
        ::execvp(argv[0], argv);
        std::_Exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 1;
    std::printf("%ld\n", usage.ru_maxrss);
    return 0;
}

double seconds(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e9;
}

long peakKiB(int who)
{
    struct rusage usage {};
    getrusage(who, &usage);
    return usage.ru_maxrss; // KiB on Linux
}

// Text-like content (compressible like the kit's sources and scripts), deterministic per seed.
QByteArray makeContent(std::mt19937_64 &random, qint64 size)
{
    static const char *const words[] = {"module", "toolchain", "config", "include", "static", "return",
                                        "vorbix", "target",    "build",  "linker",  "0x1f",   "value",
                                        "define", "section",   "export", "symbol",  "path",   "data"};
    QByteArray content;
    content.reserve(int(size) + 16);
    while (content.size() < size) {
        content += words[random() % (sizeof words / sizeof *words)];
        content += (random() % 12 == 0) ? '\n' : ' ';
        if (random() % 7 == 0)
            content += QByteArray::number(qulonglong(random() % 100000), 16);
    }
    content.truncate(int(size));
    return content;
}

qint64 pickSize(std::mt19937_64 &random, double scale)
{
    const unsigned roll = random() % 100;
    qint64 size;
    if (roll < 80)
        size = 200 + qint64(random() % 8000);
    else if (roll < 98)
        size = 8192 + qint64(random() % (56 * 1024));
    else
        size = 65536 + qint64(random() % (448 * 1024));
    return std::max<qint64>(1, qint64(size * scale));
}

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        fail(QStringLiteral("cannot write %1").arg(path));
}

// Relative path of file i: up to four levels of folders, about 16 files per folder.
QString kitPath(int i)
{
    const int folder = i / 16;
    return QStringLiteral("kit/m%1/p%2/s%3/f%4.txt").arg(folder / 200).arg((folder / 20) % 10).arg(folder % 20).arg(i);
}

struct Kit {
    QString workdir;
    int files = 0;
    double scale = 1.0;
    qint64 bytesA = 0;
};

void commitVersion(const Kit &kit, const QString &tag)
{
    runGit(kit.workdir, {QStringLiteral("add"), QStringLiteral("-A")});
    const QString tree = runGit(kit.workdir, {QStringLiteral("write-tree")}).trimmed();
    const QString commit =
        runGit(kit.workdir, {QStringLiteral("commit-tree"), tree, QStringLiteral("-m"), tag}).trimmed();
    runGit(kit.workdir, {QStringLiteral("tag"), QStringLiteral("-a"), tag, QStringLiteral("-m"), tag, commit});
    runGit(kit.workdir, {QStringLiteral("update-ref"), QStringLiteral("HEAD"), commit});
}

// Version A: the generated kit. Version B: every 10th file changed, every 50th removed, 2% new.
void buildContainer(Kit &kit)
{
    runGit(kit.workdir, {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("master")});
    // Build outputs and caches, which kits hold next to their files (see addBuildOutputs).
    writeFile(kit.workdir + QStringLiteral("/.gitignore"), "*.o\n__pycache__/\n");
    writeFile(kit.workdir + QStringLiteral("/defaultconfig/vorbixmanager.ini"), QByteArray());
    writeFile(kit.workdir + QStringLiteral("/.git/devstamp"), QByteArray());
    std::mt19937_64 random(20240229);
    for (int i = 0; i < kit.files; ++i) {
        const QByteArray content = makeContent(random, pickSize(random, kit.scale));
        kit.bytesA += content.size();
        writeFile(kit.workdir + QLatin1Char('/') + kitPath(i), content);
    }
    commitVersion(kit, QStringLiteral("A"));

    for (int i = 0; i < kit.files; ++i) {
        const QString path = kit.workdir + QLatin1Char('/') + kitPath(i);
        if (i % 50 == 7)
            QFile::remove(path);
        else if (i % 10 == 3)
            writeFile(path, makeContent(random, pickSize(random, kit.scale)));
    }
    for (int i = 0; i < kit.files / 50; ++i)
        writeFile(kit.workdir + QStringLiteral("/kit/new/n%1/f%2.txt").arg(i / 16).arg(i),
                  makeContent(random, pickSize(random, kit.scale)));
    commitVersion(kit, QStringLiteral("B"));
    runGit(kit.workdir, {QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("A")});
    runGit(kit.workdir, {QStringLiteral("clean"), QStringLiteral("-fdq")});
}

// Changes 1% of the files; with `withOthers` also deletes 0.2% and adds 1% untracked files.
void dirty(const Kit &kit, bool withOthers)
{
    std::mt19937_64 random(77);
    for (int i = 0; i < kit.files; i += 100)
        writeFile(kit.workdir + QLatin1Char('/') + kitPath(i), makeContent(random, 1000));
    if (!withOthers)
        return;
    for (int i = 51; i < kit.files; i += 500)
        QFile::remove(kit.workdir + QLatin1Char('/') + kitPath(i));
    for (int i = 0; i < kit.files / 100; ++i)
        writeFile(kit.workdir + QStringLiteral("/kit/untracked/u%1/f%2.txt").arg(i / 16).arg(i), "untracked\n");
}

// Ignored build outputs: next to each file of the kit an object file "f<i>.o" and a cache file in
// a "__pycache__" folder of its own folder; two ignored files per file of the kit. Returns their
// paths.
QStringList addBuildOutputs(const Kit &kit)
{
    QStringList paths;
    for (int i = 0; i < kit.files; ++i) {
        const QString file = kitPath(i);
        const QString folder = file.left(file.lastIndexOf(QLatin1Char('/')));
        paths << file.left(file.size() - 4) + QStringLiteral(".o")
              << folder + QStringLiteral("/__pycache__/f%1.pyc").arg(i);
    }
    for (const QString &path : paths)
        writeFile(kit.workdir + QLatin1Char('/') + path, "ignored build output\n");
    return paths;
}

// Untracked files in the kit's own folders, one for every second file of the kit.
void addUntrackedBesideFiles(const Kit &kit)
{
    for (int i = 0; i < kit.files; i += 2) {
        const QString file = kitPath(i);
        writeFile(kit.workdir + QLatin1Char('/') + file.left(file.size() - 4) + QStringLiteral(".tmp"), "untracked\n");
    }
}

int gitStatusLines(const Kit &kit)
{
    return runGit(kit.workdir, {QStringLiteral("status"), QStringLiteral("--porcelain")})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
        .size();
}

int engineVerify(RepositoryContext *ctx)
{
    int error = 0;
    git_status_list *list = refreshStatusList(ctx, &error);
    if (!list)
        fail(QStringLiteral("status failed: %1").arg(gitLastErrorText()));
    int counts[4] = {};
    const size_t entries = git_status_list_entrycount(list);
    for (size_t i = 0; i < entries; ++i)
        ++counts[int(statusCategory(git_status_byindex(list, i)->status))];
    return int(entries);
}

// The engine's switch to version B: the reset to its commit, then the checkout of what differs
// from the tree HEAD had before.
void engineSwitchToB(Worker &worker, RepositoryContext *ctx)
{
    git_object *target = nullptr;
    if (git_revparse_single(&target, ctx->repo, "refs/tags/B") != 0)
        fail(QStringLiteral("no version B: %1").arg(gitLastErrorText()));
    GitObjectPtr targetHolder(target);
    git_oid previousTree;
    if (worker.resetRepo(ctx, target, &previousTree) != 0 || worker.checkoutHead(ctx, &previousTree) != 0)
        fail(QStringLiteral("engine switch failed: %1").arg(gitLastErrorText()));
}

void requireClean(const Kit &kit, const QString &rev, const QString &what)
{
    const QString head = runGit(kit.workdir, {QStringLiteral("rev-parse"), QStringLiteral("HEAD^{tree}")}).trimmed();
    const QString want = runGit(kit.workdir, {QStringLiteral("rev-parse"), rev + QStringLiteral("^{tree}")}).trimmed();
    const int lines = gitStatusLines(kit);
    if (head != want || lines != 0)
        fail(QStringLiteral("%1 did not leave %2 in place (%3 status lines)").arg(what, rev).arg(lines));
}

struct Rounds {
    std::vector<double> engine;
    std::vector<double> git;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Writes what the preparation left in the page cache to disk, so that neither side pays for
// writing back the other's (or the preparation's) files: a kit's files have normally been on
// disk for long when it is switched or reset.
void settle()
{
    ::sync();
}

// Engine and git in turns; prepare runs (untimed) before and check (untimed) after each run.
Rounds interleaved(int runs, const std::function<void()> &prepareEngine, const std::function<void()> &engine,
                   const std::function<void()> &prepareGit, const std::function<void()> &git,
                   const std::function<void()> &checkEngine = {}, const std::function<void()> &checkGit = {})
{
    Rounds rounds;
    for (int i = 0; i < runs; ++i) {
        // Alternate who goes first, so that neither side always meets the caches the other left.
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == (i % 2 == 0)) {
                prepareEngine();
                settle();
                rounds.engine.push_back(seconds(engine));
                if (checkEngine)
                    checkEngine();
            } else {
                prepareGit();
                settle();
                rounds.git.push_back(seconds(git));
                if (checkGit)
                    checkGit();
            }
        }
    }
    return rounds;
}

void report(const QString &operation, const Rounds &rounds)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < rounds.engine.size(); ++i)
        ratios.push_back(rounds.engine[i] / rounds.git[i]);
    out << QStringLiteral("%1 %2 s %3 s %4x %5x %6 MiB")
               .arg(operation, -44)
               .arg(median(rounds.engine), 8, 'f', 3)
               .arg(median(rounds.git), 8, 'f', 3)
               .arg(median(ratios), 7, 'f', 2)
               .arg(*std::min_element(ratios.begin(), ratios.end()), 7, 'f', 2)
               .arg(peakKiB(RUSAGE_SELF) / 1024.0, 9, 'f', 1)
        << Qt::endl;
    if (qEnvironmentVariableIsSet("VM_BENCH_ROUNDS"))
        for (size_t i = 0; i < rounds.engine.size(); ++i)
            out << QStringLiteral("    round %1: engine %2 s, git %3 s")
                       .arg(i)
                       .arg(rounds.engine[i], 0, 'f', 3)
                       .arg(rounds.git[i], 0, 'f', 3)
                << Qt::endl;
}

// ---------------------------------------------------------------------------------------------
// Kits shaped like real toolchains (--toolchain): a kernel header tree and a compiler's
// development tree side by side, with large static libraries, links (one loop among them), and
// after a build the outputs and leftovers that a build leaves in the kit's folders.

struct ToolchainKit {
    QString workdir;
    int files = 0;      // tracked regular files of version A
    double scale = 1.0; // multiplies every file size
    QStringList folders;   // version A's folders (relative), parents before children
    QStringList regularA;  // version A's regular files
    QStringList linksA;    // version A's links
    QStringList ignored;   // the build outputs, written once, kept by every reset and switch
    QString nestedRepository;
    qint64 bytesA = 0;
    qint64 bytesB = 0;
};

// Content like a static library: runs of random bytes (code, compressed sections) between runs
// of zeros and of symbol names, so that it compresses to about half, as such archives do.
QByteArray makeBinary(std::mt19937_64 &random, qint64 size)
{
    QByteArray content(int(size), '\0');
    char *data = content.data();
    qint64 at = 0;
    while (at < size) {
        const qint64 run = std::min<qint64>(size - at, 256 + qint64(random() % 8192));
        switch (random() % 4) {
        case 0:
        case 1:
            for (qint64 i = 0; i < run; i += 8) {
                const quint64 word = random();
                std::memcpy(data + at + i, &word, size_t(std::min<qint64>(8, run - i)));
            }
            break;
        case 2: {
            const QByteArray symbol = "vorbix_symbol_" + QByteArray::number(qulonglong(random() % 4096), 16) + '\0';
            for (qint64 i = 0; i < run; ++i)
                data[at + i] = symbol[int(i % symbol.size())];
            break;
        }
        default:
            break; // zeros
        }
        at += run;
    }
    return content;
}

// Writes a file whose folder exists; mode as given (the umask aside).
void putFile(const QString &path, const QByteArray &content, mode_t mode = 0644)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0 || ::write(fd, content.constData(), size_t(content.size())) != content.size() || ::close(fd) != 0)
        fail(QStringLiteral("cannot write %1").arg(path));
}

void putLink(const QString &path, const QString &target)
{
    if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) != 0)
        fail(QStringLiteral("cannot make the link %1").arg(path));
}

void removeEntry(const QString &path)
{
    if (::unlink(QFile::encodeName(path).constData()) != 0)
        fail(QStringLiteral("cannot remove %1").arg(path));
}

QString folderOf(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

// The target of a link at `from` that names `to` (both relative to the container).
QString relativeTarget(const QString &from, const QString &to)
{
    const QStringList a = folderOf(from).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QStringList b = to.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    int common = 0;
    while (common < a.size() && common < b.size() - 1 && a[common] == b[common])
        ++common;
    QStringList parts;
    for (int i = common; i < a.size(); ++i)
        parts << QStringLiteral("..");
    parts += b.mid(common);
    return parts.join(QLatin1Char('/'));
}

// Version A: `files` regular files in nested folders (about 14 a folder, some folders much
// fuller), 3% of them binaries (0.6% large static libraries of 1-6 MB, the rest 64-512 KiB),
// executables in the bin folders, 3% links (to files, to folders, and a loop); all sizes
// multiplied by scale. Version B: about half the files changed (45% other content, 3% removed,
// 3% new, 1% other mode), a fifth of the links pointing elsewhere, files made links and links
// made files. Both are annotated tags on parentless commits; the container is left at A.
void buildToolchain(ToolchainKit &kit)
{
    static const char *const words[] = {
        "linux", "uapi", "asm-generic", "net", "sound", "drm", "scsi", "video", "media", "crypto", "config",
        "plugin", "c-family", "sys", "bits", "gnu", "arch", "x86", "arm64", "gcc", "cc1", "rtl", "tree-ssa",
        "ipa", "misc", "debug", "acpi", "firmware", "usb", "pci", "xen", "rdma", "keys", "trace", "events",
        "netfilter", "ipv6", "mtd", "iio", "input", "hid", "gpio", "clk", "regulator", "mfd", "dma", "block"};
    const int wordCount = int(sizeof words / sizeof *words);
    runGit(kit.workdir, {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("master")});
    writeFile(kit.workdir + QStringLiteral("/.gitignore"), "*.o\n.*.cmd\n*.ko\n");
    writeFile(kit.workdir + QStringLiteral("/defaultconfig/vorbixmanager.ini"), QByteArray());
    writeFile(kit.workdir + QStringLiteral("/.git/devstamp"), QByteArray());
    std::mt19937_64 random(19700101);

    kit.folders = QStringList{QStringLiteral("usr/src/linux-headers-6.1.0-vorbix/include"),
                   QStringLiteral("usr/src/linux-headers-6.1.0-vorbix/arch/x86/include"),
                   QStringLiteral("usr/lib/gcc/x86_64-vorbix-linux-gnu/12/plugin/include"),
                   QStringLiteral("usr/lib/gcc/x86_64-vorbix-linux-gnu/12/include"),
                   QStringLiteral("usr/libexec/gcc/x86_64-vorbix-linux-gnu/12"),
                   QStringLiteral("usr/bin"),
                   QStringLiteral("usr/lib/x86_64-vorbix-linux-gnu"),
                   QStringLiteral("usr/share/doc")};
    QSet<QString> known(kit.folders.begin(), kit.folders.end());
    const int folderCount = std::max(12, kit.files / 14);
    while (kit.folders.size() < folderCount) {
        const QString &parent = kit.folders[int(random() % quint64(kit.folders.size()))];
        if (parent.count(QLatin1Char('/')) >= 10)
            continue;
        QString name = QString::fromLatin1(words[random() % wordCount]);
        if (random() % 3 == 0)
            name += QLatin1Char('-') + QString::number(random() % 100);
        const QString folder = parent + QLatin1Char('/') + name;
        if (!known.contains(folder)) {
            known.insert(folder);
            kit.folders << folder;
        }
    }
    for (const QString &folder : kit.folders)
        QDir().mkpath(kit.workdir + QLatin1Char('/') + folder);

    // Regular files; a tenth of the folders take half of them.
    QSet<QString> names;
    for (int i = 0; i < kit.files; ++i) {
        const int folders = kit.folders.size();
        const int f = random() % 2 ? int(random() % quint64(std::max(1, folders / 10))) : int(random() % quint64(folders));
        const QString &folder = kit.folders[f];
        const unsigned roll = unsigned(random() % 1000);
        const bool inBin = folder.endsWith(QLatin1String("/bin"));
        QString name = QString::fromLatin1(words[random() % wordCount]) + QLatin1Char('_') + QString::number(i);
        QByteArray content;
        mode_t mode = 0644;
        if (roll < 6) {
            name = QStringLiteral("lib") + name + QStringLiteral(".a");
            content = makeBinary(random, qint64((1 << 20) * (1 + random() % 5) + random() % (1 << 20)));
        } else if (roll < 30 || inBin) {
            name += inBin ? QString() : QStringLiteral(".so");
            content = makeBinary(random, qint64(65536 + random() % (448 * 1024)) / (inBin ? 4 : 1));
            mode = inBin ? 0755 : 0644;
        } else {
            static const char *const extensions[] = {".h", ".h", ".h", ".h", ".h", ".h", ".c", ".c", ".def", ".py"};
            name += QString::fromLatin1(extensions[random() % 10]);
            content = makeContent(random, 200 + qint64(random() % (random() % 8 == 0 ? 30000 : 6000)));
        }
        if (kit.scale != 1.0)
            content.resize(std::max(1, int(content.size() * kit.scale)));
        const QString path = folder + QLatin1Char('/') + name;
        putFile(kit.workdir + QLatin1Char('/') + path, content, mode);
        kit.regularA << path;
        kit.bytesA += content.size();
    }
    // Links: to files, to folders, and a loop of two links and one to its own folder.
    for (int i = 0; i < std::max(3, kit.files * 3 / 100); ++i) {
        const QString &folder = kit.folders[int(random() % quint64(kit.folders.size()))];
        const QString path = folder + QStringLiteral("/link") + QString::number(i);
        const QString to = random() % 5 == 0 ? kit.folders[int(random() % quint64(kit.folders.size()))]
                                             : kit.regularA[int(random() % quint64(kit.regularA.size()))];
        putLink(kit.workdir + QLatin1Char('/') + path, relativeTarget(path, to));
        kit.linksA << path;
    }
    const QString loop = kit.folders[1];
    putLink(kit.workdir + QLatin1Char('/') + loop + QStringLiteral("/loop-a"), QStringLiteral("loop-b"));
    putLink(kit.workdir + QLatin1Char('/') + loop + QStringLiteral("/loop-b"), QStringLiteral("loop-a"));
    putLink(kit.workdir + QLatin1Char('/') + loop + QStringLiteral("/source"), QStringLiteral("."));
    kit.linksA << loop + QStringLiteral("/loop-a") << loop + QStringLiteral("/loop-b") << loop + QStringLiteral("/source");
    commitVersion(Kit{kit.workdir}, QStringLiteral("A"));

    // Version B.
    for (const QString &path : kit.regularA) {
        const QString full = kit.workdir + QLatin1Char('/') + path;
        const unsigned roll = unsigned(random() % 100);
        if (roll < 45) {
            const qint64 size = QFileInfo(full).size();
            const QByteArray content = path.endsWith(QLatin1String(".h")) || path.endsWith(QLatin1String(".c"))
                    || path.endsWith(QLatin1String(".def")) || path.endsWith(QLatin1String(".py"))
                ? makeContent(random, size + qint64(random() % 400))
                : makeBinary(random, size + qint64(random() % 4096));
            putFile(full, content, QFileInfo(full).isExecutable() ? 0755 : 0644);
            kit.bytesB += content.size();
        } else if (roll < 48) {
            removeEntry(full);
        } else if (roll < 49) {
            ::chmod(QFile::encodeName(full).constData(), QFileInfo(full).isExecutable() ? 0644 : 0755);
        } else if (roll < 50) {
            removeEntry(full);
            putLink(full, relativeTarget(path, kit.regularA[int(random() % quint64(kit.regularA.size()))]));
        }
    }
    for (int i = 0; i < kit.linksA.size() - 3; ++i) {
        const QString full = kit.workdir + QLatin1Char('/') + kit.linksA[i];
        const unsigned roll = unsigned(random() % 100);
        if (roll < 20) {
            removeEntry(full);
            putLink(full, relativeTarget(kit.linksA[i], kit.regularA[int(random() % quint64(kit.regularA.size()))]));
        } else if (roll < 25) {
            removeEntry(full);
            putFile(full, makeContent(random, 300));
        }
    }
    for (int i = 0; i < kit.files * 3 / 100; ++i) {
        QString folder = kit.folders[int(random() % quint64(kit.folders.size()))];
        if (i % 4 == 0)
            folder += QStringLiteral("/new") + QString::number(i / 16);
        QDir().mkpath(kit.workdir + QLatin1Char('/') + folder);
        const QByteArray content = makeContent(random, 200 + qint64(random() % 6000));
        putFile(kit.workdir + QLatin1Char('/') + folder + QStringLiteral("/added") + QString::number(i) + QStringLiteral(".h"),
                content);
        kit.bytesB += content.size();
    }
    commitVersion(Kit{kit.workdir}, QStringLiteral("B"));
    runGit(kit.workdir, {QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("A")});
    runGit(kit.workdir, {QStringLiteral("clean"), QStringLiteral("-fdq")});
}

// What a build leaves that stays: 15 ignored outputs ("*.o" and ".*.o.cmd") for each regular
// file of version A, in that file's folder, and an untracked folder holding a repository of its
// own (which git's clean -fd leaves too).
void addToolchainBuildOutputs(ToolchainKit &kit)
{
    std::mt19937_64 random(31337);
    for (const QString &path : kit.regularA) {
        const QString stem = path.left(path.lastIndexOf(QLatin1Char('.')) > path.lastIndexOf(QLatin1Char('/'))
                                           ? path.lastIndexOf(QLatin1Char('.'))
                                           : path.size());
        const QString folder = folderOf(stem);
        const QString name = stem.mid(folder.size() + 1);
        for (int k = 0; k < 7; ++k) {
            const QString object = k == 0 ? name + QStringLiteral(".o") : name + QStringLiteral("-%1.o").arg(k);
            kit.ignored << folder + QLatin1Char('/') + object << folder + QStringLiteral("/.") + object + QStringLiteral(".cmd");
        }
        kit.ignored << folder + QLatin1Char('/') + name + QStringLiteral(".mod.o");
    }
    for (int i = 0; i < kit.ignored.size(); ++i) {
        const QString &path = kit.ignored[i];
        putFile(kit.workdir + QLatin1Char('/') + path,
                path.endsWith(QLatin1String(".cmd")) ? "cmd_" + QFile::encodeName(path) + " := gcc -c\n"
                                                     : makeBinary(random, 256 + qint64(random() % 2048)));
    }
    kit.nestedRepository = kit.folders[2] + QStringLiteral("/vendor-plugin");
    const QString nested = kit.workdir + QLatin1Char('/') + kit.nestedRepository;
    writeFile(nested + QStringLiteral("/plugin.c"), "int plugin;\n");
    runGit(nested, {QStringLiteral("init"), QStringLiteral("-q")});
    runGit(nested, {QStringLiteral("add"), QStringLiteral("-A")});
    runGit(nested, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("plugin")});
}

// The rest of the build damage, the same every time on version A: 5% of the regular files
// deleted, 5% edited, 1.25% with the other mode, 0.5% made links, 0.5% of them made from links,
// and 2.5 untracked files for each regular file: most next to the kit's files, a fifth in
// untracked folders (ten files each, in two levels).
void damageToolchain(const ToolchainKit &kit)
{
    std::mt19937_64 random(4242);
    std::vector<int> order(size_t(kit.regularA.size()));
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    std::shuffle(order.begin(), order.end(), random);
    const int deleted = kit.files / 20, edited = kit.files / 20, modes = kit.files / 80, madeLinks = kit.files / 200;
    int next = 0;
    const auto full = [&](const QString &path) { return kit.workdir + QLatin1Char('/') + path; };
    for (int i = 0; i < deleted; ++i)
        removeEntry(full(kit.regularA[order[size_t(next++)]]));
    for (int i = 0; i < edited; ++i) {
        const QString path = full(kit.regularA[order[size_t(next++)]]);
        QFile file(path);
        if (!file.open(QIODevice::ReadWrite))
            fail(QStringLiteral("cannot edit %1").arg(path));
        if (i % 5 == 0) {
            file.write("X"); // same size
        } else {
            file.seek(file.size());
            file.write("\n/* edited by the build */\n");
        }
    }
    for (int i = 0; i < modes; ++i) {
        const QString path = full(kit.regularA[order[size_t(next++)]]);
        ::chmod(QFile::encodeName(path).constData(), QFileInfo(path).isExecutable() ? 0644 : 0755);
    }
    for (int i = 0; i < madeLinks; ++i) {
        const QString path = kit.regularA[order[size_t(next++)]];
        removeEntry(full(path));
        putLink(full(path), relativeTarget(path, kit.regularA[order[size_t(next)]]));
    }
    for (int i = 0; i < std::min(madeLinks, int(kit.linksA.size()) - 3); ++i) {
        removeEntry(full(kit.linksA[i]));
        putFile(full(kit.linksA[i]), "a link made a file by the build\n");
    }
    const int untracked = kit.files * 5 / 2;
    int written = 0;
    for (int i = 0; written < untracked * 4 / 5; ++i) {
        const QString &beside = kit.regularA[int(random() % quint64(kit.regularA.size()))];
        static const char *const suffixes[] = {".orig", ".rej", "~", ".d", ".tmp", ".s", ".i", ".map"};
        putFile(full(beside + QLatin1Char('.') + QString::number(i) + QString::fromLatin1(suffixes[i % 8])), "untracked\n");
        ++written;
    }
    for (int i = 0; written < untracked; ++i) {
        const QString folder = kit.folders[int(random() % quint64(kit.folders.size()))] + QStringLiteral("/build-tmp")
            + QString::number(i);
        QDir().mkpath(full(folder + QStringLiteral("/objs")));
        for (int j = 0; j < 10; ++j, ++written)
            putFile(full(folder + (j % 2 ? QStringLiteral("/objs") : QString()) + QStringLiteral("/u%1.txt").arg(j)),
                    "untracked\n");
    }
}

// git's short status of the container, one "XY path" line per entry, sorted; with `ignored` the
// ignored entries too.
QStringList gitShortStatus(const QString &workdir, bool ignored = false)
{
    QStringList arguments{QStringLiteral("status"), QStringLiteral("--porcelain=v1"), QStringLiteral("-z"),
                          QStringLiteral("--untracked-files=normal")};
    if (ignored)
        arguments << QStringLiteral("--ignored");
    QStringList lines;
    for (const QByteArray &record : runProgram(QByteArrayLiteral("git"), gitArguments(workdir, arguments)).split('\0'))
        if (!record.isEmpty())
            lines << QString::fromUtf8(record);
    lines.sort();
    return lines;
}

// The engine's status list as git's short status writes the same entries (the build damage
// stages nothing: no renames, no entry both staged and changed).
QStringList engineShortStatus(git_status_list *list)
{
    QStringList lines;
    for (size_t i = 0; i < git_status_list_entrycount(list); ++i) {
        const git_status_entry *entry = git_status_byindex(list, i);
        const unsigned status = entry->status;
        const git_diff_delta *delta = entry->index_to_workdir ? entry->index_to_workdir : entry->head_to_index;
        const QString path = QString::fromUtf8(delta->new_file.path);
        if (status & GIT_STATUS_WT_NEW) {
            lines << QStringLiteral("?? ") + path;
            continue;
        }
        QChar x = QLatin1Char(' ');
        if (status & GIT_STATUS_INDEX_NEW)
            x = QLatin1Char('A');
        else if (status & GIT_STATUS_INDEX_DELETED)
            x = QLatin1Char('D');
        else if (status & GIT_STATUS_INDEX_TYPECHANGE)
            x = QLatin1Char('T');
        else if (status & (GIT_STATUS_INDEX_MODIFIED | GIT_STATUS_INDEX_RENAMED))
            x = QLatin1Char('M');
        QChar y = QLatin1Char(' ');
        if (status & GIT_STATUS_WT_DELETED)
            y = QLatin1Char('D');
        else if (status & GIT_STATUS_WT_TYPECHANGE)
            y = QLatin1Char('T');
        else if (status & (GIT_STATUS_WT_MODIFIED | GIT_STATUS_WT_UNREADABLE))
            y = QLatin1Char('M');
        lines << QString(x) + y + QLatin1Char(' ') + path;
    }
    lines.sort();
    return lines;
}

// Fails naming the first lines that differ between what and git's.
void requireSameLines(const QString &what, const QStringList &engine, const QStringList &git)
{
    if (engine == git)
        return;
    QStringList differences;
    int i = 0, j = 0;
    while ((i < engine.size() || j < git.size()) && differences.size() < 10) {
        if (j >= git.size() || (i < engine.size() && engine[i] < git[j]))
            differences << QStringLiteral("  engine only: ") + engine[i++];
        else if (i >= engine.size() || git[j] < engine[i])
            differences << QStringLiteral("  git only:    ") + git[j++];
        else
            ++i, ++j;
    }
    fail(QStringLiteral("%1 differs from git's (%2 lines, git %3):\n%4")
             .arg(what)
             .arg(engine.size())
             .arg(git.size())
             .arg(differences.join(QLatin1Char('\n'))));
}

// The toolchain kit's rows: verify after the build damage, reset after it, and the switch from
// version A to B with the build's outputs in place; each checked against git's result.
void toolchainRows(ToolchainKit &kit, int runs, const QStringList &operations, RepositoryContext *ctx, Worker &worker,
                   const std::function<void()> &reopen, const std::function<void()> &engineReset)
{
    const auto nothing = [] {};
    const auto gitReset = [&](const QString &rev) {
        runGit(kit.workdir, {QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), rev});
        runGit(kit.workdir, {QStringLiteral("clean"), QStringLiteral("-fdq")});
    };
    // What git's reset and switch leave, ignored entries included (and the nested repository,
    // which both leave in place), for each version.
    gitReset(QStringLiteral("B"));
    const QStringList leftAtB = gitShortStatus(kit.workdir, true);
    gitReset(QStringLiteral("A"));
    const QStringList leftAtA = gitShortStatus(kit.workdir, true);
    const auto check = [&](const QString &rev, const QStringList &left, const QString &what) {
        const QString head = runGit(kit.workdir, {QStringLiteral("rev-parse"), QStringLiteral("HEAD^{tree}")}).trimmed();
        const QString want = runGit(kit.workdir, {QStringLiteral("rev-parse"), rev + QStringLiteral("^{tree}")}).trimmed();
        if (head != want)
            fail(QStringLiteral("%1 did not leave %2 in place").arg(what, rev));
        requireSameLines(what + QStringLiteral(" (the status with ignored entries afterwards)"),
                         gitShortStatus(kit.workdir, true), left);
    };
    out << QStringLiteral("build damage: %1k ignored outputs, %2k untracked files, a nested repository, %3 files "
                          "deleted, %3 edited, %4 with the other mode, %5 made links, %5 links made files")
               .arg(kit.ignored.size() / 1000.0, 0, 'g', 3)
               .arg(kit.files * 5 / 2 / 1000.0, 0, 'g', 3)
               .arg(kit.files / 20)
               .arg(kit.files / 80)
               .arg(kit.files / 200)
        << Qt::endl;

    if (operations.contains(QStringLiteral("verify"))) {
        damageToolchain(kit);
        reopen();
        const QStringList gitLines = gitShortStatus(kit.workdir); // settles git's index stat data
        QStringList engineLines;
        const auto engine = [&] {
            int error = 0;
            git_status_list *list = refreshStatusList(ctx, &error, worker.verifySettings);
            if (!list)
                fail(QStringLiteral("status failed: %1").arg(gitLastErrorText()));
            engineLines = engineShortStatus(list);
        };
        engine();
        requireSameLines(QStringLiteral("the verification"), engineLines, gitLines);
        QStringList lastGit;
        const Rounds rounds =
            interleaved(runs, nothing, engine, nothing, [&] { lastGit = gitShortStatus(kit.workdir); });
        requireSameLines(QStringLiteral("the verification"), engineLines, lastGit);
        report(QStringLiteral("toolchain verify after the build"), rounds);
        gitReset(QStringLiteral("A"));
    }

    if (operations.contains(QStringLiteral("reset"))) {
        const auto prepare = [&] {
            gitReset(QStringLiteral("A"));
            gitShortStatus(kit.workdir);
            damageToolchain(kit);
        };
        const Rounds rounds = interleaved(
            runs,
            [&] {
                prepare();
                reopen();
            },
            engineReset, prepare, [&] { gitReset(QStringLiteral("HEAD")); },
            [&] { check(QStringLiteral("A"), leftAtA, QStringLiteral("engine reset")); },
            [&] { check(QStringLiteral("A"), leftAtA, QStringLiteral("git reset")); });
        report(QStringLiteral("toolchain reset after the build"), rounds);
    }

    if (operations.contains(QStringLiteral("switch"))) {
        const auto prepare = [&] {
            gitReset(QStringLiteral("A"));
            gitShortStatus(kit.workdir);
        };
        const Rounds rounds = interleaved(
            runs,
            [&] {
                prepare();
                reopen();
            },
            [&] { engineSwitchToB(worker, ctx); },
            prepare, [&] { gitReset(QStringLiteral("B")); },
            [&] { check(QStringLiteral("B"), leftAtB, QStringLiteral("engine switch")); },
            [&] { check(QStringLiteral("B"), leftAtB, QStringLiteral("git switch")); });
        report(QStringLiteral("toolchain switch A->B"), rounds);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 2 && std::strcmp(argv[1], "--peak-rss") == 0)
        return printPeakOf(argv + 2);
    QCoreApplication app(argc, argv);
    // "--toolchain" first: the kit shaped like a real toolchain, with its own rows.
    const bool toolchain = argc > 1 && std::strcmp(argv[1], "--toolchain") == 0;
    const int first = toolchain ? 2 : 1;
    const auto argument = [&](int i, const char *byDefault) {
        return QString::fromLocal8Bit(argc > first + i ? argv[first + i] : byDefault);
    };
    Kit kit;
    kit.files = argument(0, toolchain ? "4000" : "20000").toInt();
    kit.scale = argument(1, "1.0").toDouble();
    const int runs = argument(2, "7").toInt();
    const QStringList known = toolchain ? QStringList{QStringLiteral("verify"), QStringLiteral("reset"), QStringLiteral("switch")}
                                        : QStringList{QStringLiteral("verify"), QStringLiteral("reset"),
                                                      QStringLiteral("reset-ignored"), QStringLiteral("switch")};
    const QStringList operations =
        argument(3, qPrintable(known.join(QLatin1Char(',')))).split(QLatin1Char(','));
    const bool unknownOperation = std::any_of(operations.begin(), operations.end(),
                                              [&](const QString &operation) { return !known.contains(operation); });
    if (kit.files < 100 || kit.scale <= 0.0 || runs < 5 || unknownOperation) {
        QTextStream(stderr) << "usage: bench_engine [FILES >= 100] [SIZE_SCALE > 0] [RUNS >= 5] "
                               "[verify,reset,reset-ignored,switch]\n"
                               "       bench_engine --toolchain [FILES >= 100] [SIZE_SCALE > 0] [RUNS >= 5] "
                               "[verify,reset,switch]"
                            << Qt::endl;
        return 1;
    }

    // Neither the user's nor the system's git settings may change what is measured.
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/vm-bench-XXXXXX"));
    if (!root.isValid())
        fail(QStringLiteral("cannot create a temporary directory"));
    QDir().mkpath(root.path() + QStringLiteral("/home"));
    qputenv("HOME", QFile::encodeName(root.path() + QStringLiteral("/home")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.path() + QStringLiteral("/home/.config")));
    qputenv("GIT_CONFIG_NOSYSTEM", "1");
    qputenv("GIT_AUTHOR_NAME", "Bench");
    qputenv("GIT_AUTHOR_EMAIL", "bench@localhost");
    qputenv("GIT_COMMITTER_NAME", "Bench");
    qputenv("GIT_COMMITTER_EMAIL", "bench@localhost");
    kit.workdir = root.path() + QStringLiteral("/container");
    QDir().mkpath(kit.workdir);

    ToolchainKit tc;
    if (toolchain) {
        tc.workdir = kit.workdir;
        tc.files = kit.files;
        tc.scale = kit.scale;
        out << "generating a toolchain kit of " << kit.files << " files (size scale " << kit.scale
            << "), versions A, B and the build's outputs ..." << Qt::endl;
        const double buildTime = seconds([&] {
            buildToolchain(tc);
            addToolchainBuildOutputs(tc);
        });
        out << QStringLiteral("kit: %1 files and %2 links, %3 MiB in version A, %4 MiB changed in B, %5 ignored "
                              "build outputs; built in %6 s with git")
                   .arg(tc.regularA.size())
                   .arg(tc.linksA.size())
                   .arg(tc.bytesA / 1048576.0, 0, 'f', 1)
                   .arg(tc.bytesB / 1048576.0, 0, 'f', 1)
                   .arg(tc.ignored.size())
                   .arg(buildTime, 0, 'f', 1)
            << Qt::endl;
    } else {
        out << "generating " << kit.files << " files (size scale " << kit.scale << ") and versions A, B ..." << Qt::endl;
        const double buildTime = seconds([&] { buildContainer(kit); });
        out << QStringLiteral("kit: %1 files, %2 MiB in version A; built in %3 s with git")
                   .arg(kit.files)
                   .arg(kit.bytesA / 1048576.0, 0, 'f', 1)
                   .arg(buildTime, 0, 'f', 1)
            << Qt::endl;
    }

    git_libgit2_init();
    if (!QDir::setCurrent(kit.workdir))
        fail(QStringLiteral("cannot change to the container"));
    WorkerHost host;
    RepositoryContext *ctx = &host.repoContext;
    if (openRepository(ctx, "./") != 0 || addContainerIgnoreRules(ctx->repo) != 0)
        fail(QStringLiteral("cannot open the container: %1").arg(gitLastErrorText()));
    Worker worker(&host);

    out << QStringLiteral("%1 %2   %3   %4 %5 %6")
               .arg(QStringLiteral("operation"), -44)
               .arg(QStringLiteral("engine"), 8)
               .arg(QStringLiteral("git"), 8)
               .arg(QStringLiteral("ratio"), 8)
               .arg(QStringLiteral("min"), 7)
               .arg(QStringLiteral("peak RSS"), 13)
        << Qt::endl;
    const auto nothing = [] {};
    // The repository object must not work from what it cached before git changed the container.
    const auto reopen = [&] {
        closeRepository(ctx);
        if (openRepository(ctx, "./") != 0 || addContainerIgnoreRules(ctx->repo) != 0)
            fail(QStringLiteral("cannot reopen the container: %1").arg(gitLastErrorText()));
    };
    const auto engineReset = [&] {
        if (worker.resetRepo(ctx, nullptr) != 0 || worker.checkoutHead(ctx) != 0)
            fail(QStringLiteral("engine reset failed: %1").arg(gitLastErrorText()));
    };
    const auto gitReset = [&](const QString &rev) {
        runGit(kit.workdir, {QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), rev});
        runGit(kit.workdir, {QStringLiteral("clean"), QStringLiteral("-fdq")});
    };

    if (!toolchain && operations.contains(QStringLiteral("verify"))) {
        // Verify on a clean working directory (after one untimed status of each, which settles
        // git's index stat data).
        gitStatusLines(kit);
        engineVerify(ctx);
        report(QStringLiteral("verify clean"),
               interleaved(runs, nothing, [&] { engineVerify(ctx); }, nothing, [&] { gitStatusLines(kit); }));

        // Verify with 1% of the files changed.
        dirty(kit, false);
        {
            int engineEntries = 0;
            int gitEntries = 0;
            const Rounds rounds = interleaved(
                runs, nothing, [&] { engineEntries = engineVerify(ctx); }, nothing, [&] { gitEntries = gitStatusLines(kit); });
            if (engineEntries != gitEntries)
                fail(QStringLiteral("verify found %1 entries, git %2").arg(engineEntries).arg(gitEntries));
            report(QStringLiteral("verify 1% changed"), rounds);
        }
    }

    // Reset: 1% changed, 0.2% deleted, 1% untracked files.
    if (!toolchain && operations.contains(QStringLiteral("reset"))) {
        const auto prepare = [&] {
            gitReset(QStringLiteral("A"));
            gitStatusLines(kit);
            dirty(kit, true);
        };
        const Rounds rounds = interleaved(
            runs,
            [&] {
                prepare();
                reopen();
            },
            engineReset,
            prepare, [&] { gitReset(QStringLiteral("HEAD")); },
            [&] { requireClean(kit, QStringLiteral("A"), QStringLiteral("engine reset")); },
            [&] { requireClean(kit, QStringLiteral("A"), QStringLiteral("git reset")); });
        report(QStringLiteral("reset (1% changed)"), rounds);
    }

    // Reset with 1% of the files changed among many ignored build outputs (which stay, on both
    // sides) and untracked files in the kit's folders (which go).
    if (!toolchain && operations.contains(QStringLiteral("reset-ignored"))) {
        gitReset(QStringLiteral("A"));
        const QStringList ignored = addBuildOutputs(kit);
        const int untracked = (kit.files + 1) / 2;
        const auto prepare = [&] {
            gitReset(QStringLiteral("A"));
            gitStatusLines(kit);
            dirty(kit, false);
            addUntrackedBesideFiles(kit);
        };
        const auto check = [&](const QString &what) {
            requireClean(kit, QStringLiteral("A"), what);
            const auto missing = std::find_if(ignored.begin(), ignored.end(), [&](const QString &path) {
                return !QFileInfo::exists(kit.workdir + QLatin1Char('/') + path);
            });
            if (missing != ignored.end())
                fail(QStringLiteral("%1 removed the ignored file %2").arg(what, *missing));
        };
        const Rounds rounds = interleaved(
            runs,
            [&] {
                prepare();
                reopen();
            },
            engineReset,
            prepare, [&] { gitReset(QStringLiteral("HEAD")); }, [&] { check(QStringLiteral("engine reset")); },
            [&] { check(QStringLiteral("git reset")); });
        report(QStringLiteral("reset with %1k ignored + %2k untracked files")
                   .arg(ignored.size() / 1000.0, 0, 'g', 3)
                   .arg(untracked / 1000.0, 0, 'g', 3),
               rounds);
        // The other operations run without them.
        runGit(kit.workdir, {QStringLiteral("clean"), QStringLiteral("-fdXq")});
    }

    // Switch from A to B on a clean working directory.
    if (!toolchain && operations.contains(QStringLiteral("switch"))) {
        const auto prepare = [&] {
            gitReset(QStringLiteral("A"));
            gitStatusLines(kit);
        };
        const Rounds rounds = interleaved(
            runs,
            [&] {
                prepare();
                reopen();
            },
            [&] { engineSwitchToB(worker, ctx); },
            prepare,
            [&] {
                runGit(kit.workdir, {QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("-f"), QStringLiteral("B")});
                runGit(kit.workdir, {QStringLiteral("clean"), QStringLiteral("-fdq")});
            },
            [&] { requireClean(kit, QStringLiteral("B"), QStringLiteral("engine switch")); },
            [&] { requireClean(kit, QStringLiteral("B"), QStringLiteral("git checkout")); });
        report(QStringLiteral("switch A->B"), rounds);
    }

    if (toolchain)
        toolchainRows(tc, runs, operations, ctx, worker, reopen, engineReset);

    // git's peak memory, from one more run of each kind of command timed above.
    gitReset(QStringLiteral("A"));
    long gitPeak = gitPeakKiB(kit.workdir, {QStringLiteral("status"), QStringLiteral("--porcelain")});
    if (!toolchain && operations.contains(QStringLiteral("switch")))
        gitPeak = std::max(gitPeak, gitPeakKiB(kit.workdir, {QStringLiteral("checkout"), QStringLiteral("-q"),
                                                             QStringLiteral("-f"), QStringLiteral("B")}));
    if (!toolchain && operations.contains(QStringLiteral("reset"))) {
        dirty(kit, true);
        gitPeak = std::max(gitPeak, gitPeakKiB(kit.workdir, {QStringLiteral("reset"), QStringLiteral("-q"),
                                                             QStringLiteral("--hard"), QStringLiteral("HEAD")}));
    }
    gitPeak = std::max(gitPeak, gitPeakKiB(kit.workdir, {QStringLiteral("clean"), QStringLiteral("-fdq")}));

    closeRepository(ctx);
    git_libgit2_shutdown();
    QDir::setCurrent(root.path());
    out << QStringLiteral("peak RSS: this process (engine) %1 MiB, largest git process %2 MiB")
               .arg(peakKiB(RUSAGE_SELF) / 1024.0, 0, 'f', 1)
               .arg(gitPeak / 1024.0, 0, 'f', 1)
        << Qt::endl;
    return 0;
}
