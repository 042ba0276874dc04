// A throwaway container in a temporary directory, laid out like a real one: "defaultconfig/",
// ".git/devstamp", versions as annotated tags on parentless commits. Built with the git command
// line so the tests check the engine against git itself.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class ContainerFixture
{
public:
    // A new container with the empty files ".gitignore" and "defaultconfig/vorbixmanager.ini"
    // and the marker ".git/devstamp"; no version yet unless withFirstVersion.
    explicit ContainerFixture(bool withFirstVersion = true);

    // A container that starts as a copy of another one (working directory and repository), for
    // tests that need many identical containers: one copy is much cheaper than building anew.
    struct CopyOf {
        const ContainerFixture &original;
    };
    explicit ContainerFixture(CopyOf copy);
    // Removes the container, also entries whose names are not UTF-8.
    ~ContainerFixture();

    QString path() const;                  // the working directory, without trailing "/"
    QString filePath(const QString &relative) const;

    void writeFile(const QString &relative, const QByteArray &content, bool executable = false);
    void makeLink(const QString &relative, const QString &target);
    void removePath(const QString &relative);
    QByteArray readFile(const QString &relative) const;

    // The same for names given as bytes, which need not be UTF-8 (text cannot name such files).
    // readFileBytes gives a null array when there is no such file; namesIn lists a directory
    // (empty: the working directory) in byte order, without ".git".
    void writeFileBytes(const QByteArray &relative, const QByteArray &content);
    void removeFileBytes(const QByteArray &relative);
    QByteArray readFileBytes(const QByteArray &relative) const;
    QList<QByteArray> namesIn(const QByteArray &relative) const;

    // Commits the whole working directory (git add -A) as a parentless commit, tags it with an
    // annotated tag and moves HEAD's branch there. Returns the commit id.
    QString commitVersion(const QString &tag, const QString &message = QString());

    // Points the lightweight tag "refs/tags/" + name straight at rev (no tag object).
    void tagLightweight(const QString &name, const QString &rev = QStringLiteral("HEAD"));

    // Stores objectText as a raw tag object (not checked by git) and points "refs/tags/" + name
    // at it, for tags that git itself would not write. Returns the object id.
    QString writeRawTag(const QString &name, const QByteArray &objectText);

    // Like commitVersion, but the annotated tag object ends after its tagger line: a tag that
    // carries no message at all (not even an empty one).
    QString commitVersionWithoutTagMessage(const QString &tag);

    // Runs git in the working directory; fails the current test when git fails and !allowFailure.
    QString git(const QStringList &arguments, int *exitCode = nullptr) const;
    // The same with bytes on git's standard input.
    QString gitWithInput(const QStringList &arguments, const QByteArray &input) const;

    // What an operation that only adds objects and a tag must leave alone, one line per item:
    // HEAD, every reference (loose and packed), the index file's bytes and every entry of the
    // working directory (type, permissions, content or link target). Compare before and after.
    QStringList snapshot() const;
    // Every entry of the working directory (".git" left out) as snapshot() lists them; link
    // targets stand as stored, so copies of one container compare equal.
    QStringList workingDirectorySnapshot() const;

    // "git status --porcelain" lines, sorted (untracked directories not expanded).
    QStringList porcelain() const;
    QString headTree() const;
    QString refId(const QString &ref) const; // the id ref names; empty when there is none      // git rev-parse HEAD^{tree}
    QString treeOf(const QString &rev) const;

    // A stand-in for the git that the kit carries ("base/modul/qlum/git/bin/git" in the working
    // directory): a shell script that appends "<working directory>|<arguments>" to recordFile
    // for every call and writes one line to standard output ("kit git <command> <out>") and one
    // to standard error ("kit git <command> err").
    struct FakeKitGit {
        QString recordFile;
        int statusExitCode = 0;      // the exit code of "status"; every other command ends with 0
        QString waitFile;            // when set, "gc" waits until this file exists (at most ~20 s)
        bool killInterpreter = false; // "gc" kills the interpreter that started it
    };
    void installFakeKitGit(const FakeKitGit &fake);
    QString kitGitBinDir() const;

private:
    QTemporaryDir m_dir;
};

// Every entry under root, hidden ones and ".git" included, one line each (type, permissions,
// content digest or link target), in path order; compare before and after.
QStringList directorySnapshot(const QString &root);

// Writes each of files (paths below root; missing folders are made) with the content
// "precious", as something outside a container that nothing may change. False when a file could
// not be written.
bool writePreciousFiles(const QString &root, const QStringList &files);

// Runs a program and returns its standard output; exit code and standard error on request.
QString runProcess(const QString &program, const QStringList &arguments, const QString &workingDirectory,
                   int *exitCode = nullptr, QString *standardError = nullptr);
