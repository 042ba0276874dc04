// Times the engine's verify, reset and switch on a generated kit, next to the git command line
// doing the same work in the same run.
//
//   bench_engine [FILES] [SIZE_SCALE] [RUNS] [OPERATIONS]
//
// FILES (default 20000) files in nested folders with mixed sizes, multiplied by SIZE_SCALE
// (default 1.0). Two versions A and B are built as a container with the git command line
// (annotated tags on parentless commits). Each operation runs RUNS times (default 7, at least
// 5), engine and git taking turns, each run starting from the same state for both; a shared
// machine's load then falls on both sides alike. Printed are the median and the minimum of the
// per-round ratio engine / git, and the median times; with VM_BENCH_ROUNDS set, every round's
// times too. OPERATIONS (default "verify,reset,reset-ignored,switch") picks what runs, for example
// a single operation under a profiler. The kit lives below TMPDIR.
#include "GitHolders.h"
#include "RepositoryContext.h"
#include "Worker.h"
#include "WorkerHost.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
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

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 2 && std::strcmp(argv[1], "--peak-rss") == 0)
        return printPeakOf(argv + 2);
    QCoreApplication app(argc, argv);
    Kit kit;
    kit.files = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 20000;
    kit.scale = argc > 2 ? QString::fromLocal8Bit(argv[2]).toDouble() : 1.0;
    const int runs = argc > 3 ? QString::fromLocal8Bit(argv[3]).toInt() : 7;
    const QStringList operations =
        QString::fromLocal8Bit(argc > 4 ? argv[4] : "verify,reset,reset-ignored,switch").split(QLatin1Char(','));
    const QStringList known = {QStringLiteral("verify"), QStringLiteral("reset"), QStringLiteral("reset-ignored"),
                               QStringLiteral("switch")};
    const bool unknownOperation = std::any_of(operations.begin(), operations.end(),
                                              [&](const QString &operation) { return !known.contains(operation); });
    if (kit.files < 100 || kit.scale <= 0.0 || runs < 5 || unknownOperation) {
        QTextStream(stderr) << "usage: bench_engine [FILES >= 100] [SIZE_SCALE > 0] [RUNS >= 5] "
                               "[verify,reset,reset-ignored,switch]"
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

    out << "generating " << kit.files << " files (size scale " << kit.scale << ") and versions A, B ..." << Qt::endl;
    const double buildTime = seconds([&] { buildContainer(kit); });
    out << QStringLiteral("kit: %1 files, %2 MiB in version A; built in %3 s with git")
               .arg(kit.files)
               .arg(kit.bytesA / 1048576.0, 0, 'f', 1)
               .arg(buildTime, 0, 'f', 1)
        << Qt::endl;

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

    if (operations.contains(QStringLiteral("verify"))) {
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
    if (operations.contains(QStringLiteral("reset"))) {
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
    if (operations.contains(QStringLiteral("reset-ignored"))) {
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
    if (operations.contains(QStringLiteral("switch"))) {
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
            [&] {
                git_object *target = nullptr;
                if (git_revparse_single(&target, ctx->repo, "refs/tags/B") != 0)
                    fail(QStringLiteral("no version B: %1").arg(gitLastErrorText()));
                GitObjectPtr targetHolder(target);
                git_oid previousTree;
                if (worker.resetRepo(ctx, target, &previousTree) != 0 || worker.checkoutHead(ctx, &previousTree) != 0)
                    fail(QStringLiteral("engine switch failed: %1").arg(gitLastErrorText()));
            },
            prepare,
            [&] {
                runGit(kit.workdir, {QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("-f"), QStringLiteral("B")});
                runGit(kit.workdir, {QStringLiteral("clean"), QStringLiteral("-fdq")});
            },
            [&] { requireClean(kit, QStringLiteral("B"), QStringLiteral("engine switch")); },
            [&] { requireClean(kit, QStringLiteral("B"), QStringLiteral("git checkout")); });
        report(QStringLiteral("switch A->B"), rounds);
    }

    // git's peak memory, from one more run of each kind of command timed above.
    gitReset(QStringLiteral("A"));
    long gitPeak = gitPeakKiB(kit.workdir, {QStringLiteral("status"), QStringLiteral("--porcelain")});
    if (operations.contains(QStringLiteral("switch")))
        gitPeak = std::max(gitPeak, gitPeakKiB(kit.workdir, {QStringLiteral("checkout"), QStringLiteral("-q"),
                                                             QStringLiteral("-f"), QStringLiteral("B")}));
    if (operations.contains(QStringLiteral("reset"))) {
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
