/*
 * Builds throwaway git repositories for tests and reports their state in forms that can be
 * compared. The constructors fill a temporary directory, the write, link and remove helpers change
 * its working tree, and the commit and tag helpers turn that tree into versions. Git runs through
 * git() or gitWithInput(), which end the test program on a failure that the caller didn't ask to
 * see. Snapshots are lists of text lines, taken before and after an action and compared.
 */
#include "ContainerFixture.h"

#include "ProcessRun.h"
#include "RepositoryContext.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QtTest>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

QString runProcess(const QString &program, const QStringList &arguments, const QString &workingDirectory,
                   int *exitCode, QString *standardError)
{
    const ProcessOutcome outcome = runToEnd(program, arguments, workingDirectory);
    if (exitCode)
        *exitCode = outcome.exitCode;
    if (standardError)
        *standardError = QString::fromUtf8(outcome.standardError);
    return QString::fromUtf8(outcome.standardOutput);
}

ContainerFixture::ContainerFixture(bool withFirstVersion)
    : m_dir(QDir::tempPath() + QStringLiteral("/vm-container-XXXXXX"))
{
    if (!m_dir.isValid())
        qFatal("cannot create a temporary directory");
    git({QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("master")});
    git({QStringLiteral("config"), QStringLiteral("core.autocrlf"), QStringLiteral("input")});
    writeFile(QStringLiteral(".gitignore"), QByteArray());
    writeFile(QStringLiteral("defaultconfig/vorbixmanager.ini"), QByteArray());
    // Placed inside .git, so "git add -A" doesn't take it into a version.
    writeFile(QStringLiteral(".git/devstamp"), QByteArray());
    if (withFirstVersion)
        commitVersion(QStringLiteral("empty"), QStringLiteral("empty"));
}

ContainerFixture::ContainerFixture(CopyOf copy) : m_dir(QDir::tempPath() + QStringLiteral("/vm-container-XXXXXX"))
{
    if (!m_dir.isValid())
        qFatal("cannot create a temporary directory");
    int code = 0;
    QString error;
    // The "/." copies the contents, .git included, into the existing directory; without it cp
    // would make a subdirectory. -a keeps modes, times and links.
    runProcess(QStringLiteral("cp"), {QStringLiteral("-a"), copy.original.path() + QStringLiteral("/."), m_dir.path()},
               m_dir.path(), &code, &error);
    if (code != 0)
        qFatal("cannot copy the container: %s", qPrintable(error));
}

ContainerFixture::~ContainerFixture() { removeDirRecursive(QFile::encodeName(m_dir.path()), nullptr); }

QString ContainerFixture::path() const { return m_dir.path(); }

QString ContainerFixture::filePath(const QString &relative) const { return m_dir.path() + QLatin1Char('/') + relative; }

void ContainerFixture::writeFile(const QString &relative, const QByteArray &content, bool executable)
{
    const QString full = filePath(relative);
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile file(full);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(full));
    file.close();
    // Modes are set outright, so the umask plays no part: 0644, or 0755 when executable. Rewriting
    // an executable without the flag takes its execute bits away.
    QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    if (executable)
        permissions |= QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    QFile::setPermissions(full, permissions);
}

void ContainerFixture::makeLink(const QString &relative, const QString &target)
{
    const QString full = filePath(relative);
    QDir().mkpath(QFileInfo(full).absolutePath());
    if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(full).constData()) != 0)
        qFatal("cannot create link %s", qPrintable(full));
}

void ContainerFixture::removePath(const QString &relative)
{
    const QString full = filePath(relative);
    const QFileInfo info(full);
    // isDir() follows links, so without the second test a link to a directory would have the
    // target's contents deleted.
    if (info.isDir() && !info.isSymLink())
        QDir(full).removeRecursively();
    else
        QFile::remove(full);
}

QByteArray ContainerFixture::readFile(const QString &relative) const
{
    QFile file(filePath(relative));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Takes the name as raw bytes, not through QString, so names that aren't valid text reach the disk
// unchanged. For the same reason a failure prints the path in hex.
void ContainerFixture::writeFileBytes(const QByteArray &relative, const QByteArray &content)
{
    const QByteArray full = QFile::encodeName(path()) + '/' + relative;
    // Tries the parents from the top down, "/tmp" to "/tmp/x/a" for "/tmp/x/a/f"; starting at 1
    // passes over the root slash. mkdir is expected to fail for directories already there, and a
    // parent that is really missing makes the open below fail.
    for (int slash = full.indexOf('/', 1); slash >= 0; slash = full.indexOf('/', slash + 1))
        ::mkdir(full.left(slash).constData(), 0755);
    const int fd = ::open(full.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, content.constData(), size_t(content.size())) != content.size() || ::close(fd) != 0)
        qFatal("cannot write %s", full.toHex().constData());
}

void ContainerFixture::removeFileBytes(const QByteArray &relative)
{
    const QByteArray full = QFile::encodeName(path()) + '/' + relative;
    if (::unlink(full.constData()) != 0)
        qFatal("cannot remove %s", full.toHex().constData());
}

QByteArray ContainerFixture::readFileBytes(const QByteArray &relative) const
{
    const QByteArray full = QFile::encodeName(path()) + '/' + relative;
    const int fd = ::open(full.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QByteArray();
    // Not null even when nothing is read, so isNull() tells an unopenable file from an empty one.
    QByteArray content("");
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        content.append(buffer, int(n));
    ::close(fd);
    return content;
}

QList<QByteArray> ContainerFixture::namesIn(const QByteArray &relative) const
{
    const QByteArray full = QFile::encodeName(path()) + '/' + relative;
    QList<QByteArray> names;
    if (DIR *dir = ::opendir(full.constData())) {
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            // Hides .git at the top level alone; deeper down it's listed like other names.
            if (name != "." && name != ".." && !(relative.isEmpty() && name == ".git"))
                names << name;
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Goes from index to tree to commit, then sets an annotated tag and HEAD. commit-tree gets no
// parent, so each version is a root commit without history. -f lets an existing tag move to the
// new commit. The returned id is the commit's, not the tag object's.
QString ContainerFixture::commitVersion(const QString &tag, const QString &message)
{
    const QString text = message.isEmpty() ? tag : message;
    git({QStringLiteral("add"), QStringLiteral("-A")});
    const QString tree = git({QStringLiteral("write-tree")}).trimmed();
    const QString commit = git({QStringLiteral("commit-tree"), tree, QStringLiteral("-m"), text}).trimmed();
    git({QStringLiteral("tag"), QStringLiteral("-a"), QStringLiteral("-f"), tag, QStringLiteral("-m"), text, commit});
    git({QStringLiteral("update-ref"), QStringLiteral("HEAD"), commit});
    return commit;
}

void ContainerFixture::tagLightweight(const QString &name, const QString &rev)
{
    git({QStringLiteral("tag"), QStringLiteral("-f"), name, rev});
}

QString ContainerFixture::writeRawTag(const QString &name, const QByteArray &objectText)
{
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/vm-rawtag-XXXXXX"));
    if (!file.open() || file.write(objectText) != objectText.size() || !file.flush())
        qFatal("cannot write a raw tag object");
    // --literally skips git's format checks, so malformed tag text can be stored as well. The
    // temporary file must exist until this call returns, as git reads it by name.
    const QString id = git({QStringLiteral("hash-object"), QStringLiteral("-t"), QStringLiteral("tag"),
                            QStringLiteral("-w"), QStringLiteral("--literally"), file.fileName()})
                           .trimmed();
    git({QStringLiteral("update-ref"), QStringLiteral("refs/tags/") + name, id});
    return id;
}

QString ContainerFixture::commitVersionWithoutTagMessage(const QString &tag)
{
    git({QStringLiteral("add"), QStringLiteral("-A")});
    const QString tree = git({QStringLiteral("write-tree")}).trimmed();
    const QString commit = git({QStringLiteral("commit-tree"), tree, QStringLiteral("-m"), tag}).trimmed();
    // The text ends after the tagger line, without the blank line and body that a message would
    // need.
    const QByteArray object = "object " + commit.toUtf8() + "\ntype commit\ntag " + tag.toUtf8()
        + "\ntagger Fixture <fixture@example.invalid> 1700000000 +0000\n";
    const QString tagId = gitWithInput({QStringLiteral("hash-object"), QStringLiteral("-t"), QStringLiteral("tag"),
                                        QStringLiteral("-w"), QStringLiteral("--stdin"), QStringLiteral("--literally")},
                                       object)
                              .trimmed();
    git({QStringLiteral("update-ref"), QStringLiteral("refs/tags/") + tag, tagId});
    git({QStringLiteral("update-ref"), QStringLiteral("HEAD"), commit});
    return commit;
}

QString ContainerFixture::gitWithInput(const QStringList &arguments, const QByteArray &input) const
{
    const ProcessOutcome outcome = runToEnd(QStringLiteral("git"), arguments, m_dir.path(), input);
    if (outcome.exitCode != 0)
        qFatal("git %s failed: %s", qPrintable(arguments.join(QLatin1Char(' '))), outcome.standardError.constData());
    return QString::fromUtf8(outcome.standardOutput);
}

namespace {
// A missing or unopenable file gives a fixed word, so its appearing or vanishing still changes a
// snapshot.
QString fileDigest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unreadable");
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(&file);
    return QStringLiteral("%1 bytes sha1 %2").arg(file.size()).arg(QString::fromLatin1(hash.result().toHex()));
}

// A link's target as stored in the link (not resolved against where the link stands).
QString linkTarget(const QString &path)
{
    char target[4096];
    // readlink writes no terminating zero, so the length must be carried along.
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
    return length < 0 ? QStringLiteral("<unreadable>") : QFile::decodeName(QByteArray(target, int(length)));
}

void listTree(const QString &root, const QString &relative, bool skipGit, QStringList *lines)
{
    QDir dir(root + QLatin1Char('/') + relative);
    // QDir::System makes dangling links show up; name order keeps two listings comparable.
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        const QString name = relative.isEmpty() ? entry.fileName() : relative + QLatin1Char('/') + entry.fileName();
        // Compares the whole relative name, so "sub/.git" is still listed.
        if (skipGit && name == QLatin1String(".git"))
            continue;
        // Qt's flags have a group for the current user too: a file of one's own with mode 0644
        // prints as 6644.
        const QString permissions = QString::number(int(entry.permissions()), 16);
        // Must come before isDir(), which is true for a link to a directory: the walk would leave
        // the tree or run in circles. Link lines carry no permissions, since those would be the
        // target's.
        if (entry.isSymLink()) {
            *lines << QStringLiteral("link %1 -> %2").arg(name, linkTarget(entry.absoluteFilePath()));
        } else if (entry.isDir()) {
            *lines << QStringLiteral("dir %1 %2").arg(name, permissions);
            listTree(root, name, skipGit, lines);
        } else {
            *lines << QStringLiteral("file %1 %2 %3").arg(name, permissions, fileDigest(entry.absoluteFilePath()));
        }
    }
}
} // namespace

QStringList directorySnapshot(const QString &root)
{
    QStringList lines;
    listTree(root, QString(), false, &lines);
    return lines;
}

QStringList ContainerFixture::workingDirectorySnapshot() const
{
    QStringList lines;
    listTree(m_dir.path(), QString(), true, &lines);
    return lines;
}

// Covers HEAD, packed and loose refs, the index and the working tree. Objects and the config
// aren't in it, so new unreferenced objects go unseen.
QStringList ContainerFixture::snapshot() const
{
    QStringList lines;
    const QString gitDir = m_dir.path() + QStringLiteral("/.git");
    lines << QStringLiteral("HEAD: ") + readFile(QStringLiteral(".git/HEAD"));
    lines << QStringLiteral("packed-refs: ") + fileDigest(gitDir + QStringLiteral("/packed-refs"));
    // "git status" may rewrite the index to refresh its cached file data, so a porcelain() call
    // between two snapshots can change this line.
    lines << QStringLiteral("index: ") + fileDigest(gitDir + QStringLiteral("/index"));
    QStringList refs;
    listTree(gitDir, QStringLiteral("refs"), false, &refs);
    for (const QString &ref : refs)
        lines << QStringLiteral("ref ") + ref;
    listTree(m_dir.path(), QString(), true, &lines);
    return lines;
}

// Passing exitCode hands failures to the caller; with null, a nonzero code ends the test program
// with git's error text.
QString ContainerFixture::git(const QStringList &arguments, int *exitCode) const
{
    int code = 0;
    QString error;
    const QString output = runProcess(QStringLiteral("git"), arguments, m_dir.path(), &code, &error);
    if (exitCode)
        *exitCode = code;
    else if (code != 0)
        qFatal("git %s failed: %s", qPrintable(arguments.join(QLatin1Char(' '))), qPrintable(error));
    return output;
}

QStringList ContainerFixture::porcelain() const
{
    // Lines aren't trimmed, as their first two columns are the state: " M a.txt" starts with a
    // blank.
    QStringList lines = git({QStringLiteral("status"), QStringLiteral("--porcelain")}).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.sort();
    return lines;
}

// Gives the id of the object that the ref names, which for an annotated tag is the tag object's.
// Taking the exit code here turns a ref that doesn't resolve into an empty string.
QString ContainerFixture::refId(const QString &ref) const
{
    int code = 0;
    const QString id = git({QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("-q"), ref}, &code);
    return code == 0 ? id.trimmed() : QString();
}

QString ContainerFixture::headTree() const { return treeOf(QStringLiteral("HEAD")); }

// ^{tree} peels tags and commits, so two versions with equal content give the same id though their
// commits differ.
QString ContainerFixture::treeOf(const QString &rev) const
{
    return git({QStringLiteral("rev-parse"), rev + QStringLiteral("^{tree}")}).trimmed();
}

QString ContainerFixture::kitGitBinDir() const { return filePath(QStringLiteral("base/modul/qlum/git/bin")); }

// A run first records its directory and arguments, so failing calls are recorded too: "git gc -q"
// in /tmp/c adds "/tmp/c|gc -q". pwd -P resolves links, so compare with the resolved path. status
// then exits with statusExitCode.
void ContainerFixture::installFakeKitGit(const FakeKitGit &fake)
{
    QByteArray script = "#!/bin/sh\n"
                        "printf '%s|%s\\n' \"$(pwd -P)\" \"$*\" >> '"
        + QFile::encodeName(fake.recordFile)
        + "'\n"
          "echo \"kit git $1 <out>\"\n"
          "echo \"kit git $1 err\" >&2\n"
          "if [ \"$1\" = status ]; then exit "
        + QByteArray::number(fake.statusExitCode) + "; fi\n";
    // gc polls for waitFile 400 times at 0.05 s, so it goes on after about 20 s even if the file
    // never comes.
    if (!fake.waitFile.isEmpty())
        script += "if [ \"$1\" = gc ]; then\n"
                  "  i=0\n"
                  "  while [ ! -e '"
            + QFile::encodeName(fake.waitFile)
            + "' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i + 1)); done\n"
              "fi\n";
    // Stands after the wait, so with both options set the interpreter lives until waitFile appears
    // or the wait runs out.
    if (fake.killInterpreter)
        // Only an interpreter is ever killed, never whatever else might have started git.
        script += "if [ \"$1\" = gc ]; then\n"
                  "  case \"$(cat /proc/$PPID/comm)\" in sh|dash|bash) kill -KILL $PPID;; esac\n"
                  "fi\n";
    script += "exit 0\n";
    writeFile(QStringLiteral("base/modul/qlum/git/bin/git"), script, true);
}

// Stops at the first failure, leaving the files written before it; 8 is the length of "precious".
bool writePreciousFiles(const QString &root, const QStringList &files)
{
    for (const QString &file : files) {
        const QString path = root + QLatin1Char('/') + file;
        if (!QDir().mkpath(QFileInfo(path).path()))
            return false;
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write("precious") != 8)
            return false;
    }
    return true;
}
