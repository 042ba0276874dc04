// Garbage collection with the git that the kit carries inside the container. The program lets
// go of the repository while git works on it and opens it again when git has ended, however
// it ended.
#include "MainWindow.h"

#include "LogLevel.h"
#include "LogLine.h"
#include "RepositoryContext.h"
#include "ShellScript.h"
#include "ui_mainwindow.h"

#include <QFile>
#include <QMessageBox>

namespace {

// The kit's own git and the tool directories it needs, relative to the working directory.
QStringList kitToolDirectories(const QString &workdir)
{
    const QString git = workdir + QStringLiteral("base/modul/qlum/git");
    return {workdir + QStringLiteral("base/toolchain/mingw/bin"), workdir + QStringLiteral("base/modul/qlum/msys/bin"),
            git + QStringLiteral("/bin"), git + QStringLiteral("/lib"), git + QStringLiteral("/libexec/git-core")};
}

} // namespace

void MainWindow::gcClicked()
{
    ui->logTextEdit->clear();
    const char *workdir = repoContext.repo ? git_repository_workdir(repoContext.repo) : nullptr;
    if (!workdir) {
        log(LogLevel::Error, QStringLiteral("Repository no open"));
        return;
    }
    const QString workdirPath = QString::fromUtf8(workdir); // ends in "/"

    // The kit's git is found first by every process started from now on.
    qputenv("PATH", ShellScript::prependToSearchPath(kitToolDirectories(workdirPath), qgetenv("PATH")));

    ui->overviewTabWidget->setEnabled(false);
    if (!removeTempFolder() || !createTempFolder()) {
        ui->overviewTabWidget->setEnabled(true);
        return;
    }

    // The script runs in the process's current directory, the working directory; it names no
    // path itself.
    auto script = std::make_unique<ShellScript>();
    if (!script->createChain(QStringLiteral("gc"), {QStringLiteral("echo please wait this can last serveral minutes..."),
                                                    QStringLiteral("git status"),
                                                    QStringLiteral("git gc --prune=now")})) {
        ui->overviewTabWidget->setEnabled(true);
        log(LogLevel::Error, QStringLiteral("Could not create gc.bat"));
        return;
    }

    // git gets the repository to itself: nothing made from it stays, then it is closed.
    gcWorkdir = QFile::encodeName(workdirPath);
    releaseRepositoryObjects();
    closeRepository(&repoContext);

    gcScript = std::move(script);
    gcRunning = true;
    gitProcess->start(gcInterpreter, ShellScript::interpreterArguments(gcScript->fileName()), QIODevice::ReadWrite);
    // Nothing is ever typed in: whatever asks for input gets the end of it.
    gitProcess->closeWriteChannel();
}

void MainWindow::gitProcessStateChanged(QProcess::ProcessState state)
{
    if (state != QProcess::NotRunning) {
        ui->overviewTabWidget->setEnabled(false);
        return;
    }
    // Not running any more: it ended, crashed or never started. The run's end comes once.
    if (gcRunning) {
        gcRunning = false;
        gcScript.reset();
        reopenAfterGarbageCollection();
    }
    ui->overviewTabWidget->setEnabled(true);
}

void MainWindow::reopenAfterGarbageCollection()
{
    if (openRepository(&repoContext, gcWorkdir.constData()) == 0 && addContainerIgnoreRules(repoContext.repo) == 0)
        return;
    // A repository without its configuration or its ignore rules is never used: the program
    // cannot go on without one.
    closeRepository(&repoContext);
    QMessageBox box(QMessageBox::Critical, QStringLiteral("internal error"),
                    QStringLiteral("Internal please restart Application"), QMessageBox::Ok);
    execMessageBox(box);
    quitForError();
}

void MainWindow::gitProcessError(QProcess::ProcessError error)
{
    log(LogLevel::Error, QStringLiteral("Could not execute external git command Error %1 ").arg(static_cast<int>(error)));
}

void MainWindow::gitProcessReadyReadStandardOutput() { logGitProcessOutput(QProcess::StandardOutput, LogLevel::Info); }

void MainWindow::gitProcessReadyReadStandardError() { logGitProcessOutput(QProcess::StandardError, LogLevel::Error); }

void MainWindow::logGitProcessOutput(QProcess::ProcessChannel channel, int level)
{
    gitProcess->setReadChannel(channel);
    char buffer[1024];
    qint64 length = 0;
    // One log line per line of output; a longer line, or one not complete yet, in pieces.
    while ((length = gitProcess->readLine(buffer, sizeof buffer)) > 0) {
        QByteArray piece(buffer, static_cast<int>(length));
        const int zero = piece.indexOf('\0');
        if (zero >= 0)
            piece.truncate(zero);
        log(level, escapeLogText(QString::fromUtf8(piece)));
    }
}
