#include "CreateDialog.h"

#include "CacheFile.h"
#include "CheckedConnection.h"
#include "EmptyDirectory.h"
#include "GitHolders.h"
#include "LogLevel.h"
#include "RepositoryContext.h"
#include "TextFit.h"
#include "VersionCommit.h"
#include "WorkdirPath.h"
#include "ui_createdialog.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDialog>

CreateDialog::CreateDialog(QWidget *parent, QString *workingDir)
    : QDialog(parent, Qt::WindowFlags()), pParent(parent), pWorkingDir(workingDir), ui(new Ui::CreateDialog)
{
    chooseDirectory = [](QWidget *chooserParent, const QString &caption) {
        return QFileDialog::getExistingDirectory(chooserParent, caption, QString(), QFileDialog::ShowDirsOnly);
    };
    ui->setupUi(this);
    connectChecked(ui->createButton, SIGNAL(clicked()), this, SLOT(createButtonClicked()));
    connectChecked(ui->browseButton, SIGNAL(clicked()), this, SLOT(browseButtonClicked()));
    ui->workingDirInput->setText(QDir::currentPath());
    // A message wraps within the dialog's width; the dialog grows to show all of its lines.
    keepWrappedTextWhole(ui->logLabel);
}

CreateDialog::~CreateDialog() { delete ui; }

void CreateDialog::log(int level, const QString &text)
{
    if (level == LogLevel::Error) {
        ui->logLabel->setStyleSheet(QStringLiteral("QLabel { color : red}"));
        ui->logLabel->setText(QStringLiteral("ERROR:") + text);
    } else {
        ui->logLabel->setStyleSheet(QStringLiteral("QLabel { color : black}"));
        ui->logLabel->setText(text);
    }
    keepWrappedTextWhole(ui->logLabel);
}

void CreateDialog::browseButtonClicked()
{
    const QString fallback = QDir::currentPath();
    QString directory = chooseDirectory ? chooseDirectory(this, tr("Set Working dir")) : QString();
    if (directory.isEmpty())
        directory = fallback;
    ui->logLabel->clear();
    keepWrappedTextWhole(ui->logLabel);
    ui->workingDirInput->setText(directory);
}

void CreateDialog::createButtonClicked()
{
    ui->logLabel->clear();
    keepWrappedTextWhole(ui->logLabel);
    const QString directory = ui->workingDirInput->text();
    QString error;
    if (!createContainer(directory, &error)) {
        log(LogLevel::Error, error);
        return;
    }
    log(LogLevel::Info, QStringLiteral("New Vorbix instance successfully created"));
    if (pWorkingDir)
        *pWorkingDir = directory;
    accept();
}

bool CreateDialog::createContainer(const QString &directory, QString *error)
{
    // Relative paths count from the process's current directory, in every step alike.
    if (!QDir().mkpath(directory)) {
        *error = QStringLiteral("Could not create Workingdirectory: ") + directory;
        return false;
    }
    // Hidden entries count too: a folder holding an existing repository is refused, so its
    // index, branch and tag "empty" are never reused or replaced.
    if (!PatchUtils::isDirectoryEmpty(directory)) {
        *error = QStringLiteral("Directory has to be empty please delete the content");
        return false;
    }
    if (!QDir().mkpath(directory + QStringLiteral("/defaultconfig"))
        || !QDir().mkpath(directory + QStringLiteral("/config"))) {
        *error = QStringLiteral("Could not create configdir");
        return false;
    }

    git_repository *repo = nullptr;
    if (git_repository_init(&repo, QFile::encodeName(directory).constData(), 0) != 0) {
        *error = gitLastErrorText();
        return false;
    }
    const GitRepositoryPtr repoHolder(repo);

    // The settings go into the repository's own configuration file, whatever other levels exist.
    {
        git_config *config = nullptr;
        if (git_repository_config(&config, repo) != 0) {
            *error = QStringLiteral("Could not open config: ") + gitLastErrorText();
            return false;
        }
        const GitConfigPtr configHolder(config);
        git_config *local = nullptr;
        if (git_config_open_level(&local, config, GIT_CONFIG_LEVEL_LOCAL) != 0) {
            *error = QStringLiteral("Could not open config: ") + gitLastErrorText();
            return false;
        }
        const GitConfigPtr localHolder(local);
        if (git_config_set_bool(local, "core.safecrlf", 0) != 0) {
            *error = QStringLiteral("core.safecrlf: ") + gitLastErrorText();
            return false;
        }
        if (git_config_set_string(local, "core.autocrlf", "input") != 0) {
            *error = QStringLiteral("core.autocrlf: ") + gitLastErrorText();
            return false;
        }
    }

    // The container marker, so the new directory is recognised even before its first opening.
    QFile marker(QFile::decodeName(git_repository_path(repo)) + QStringLiteral("devstamp"));
    if (!marker.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("Could not create devstamp");
        return false;
    }
    marker.close();

    git_index *index = nullptr;
    if (git_repository_index(&index, repo) != 0) {
        *error = QStringLiteral("Could not open intdex");
        return false;
    }
    const GitIndexPtr indexHolder(index);

    // Each file is made under the name of the repository path it is then added as. The
    // directory is text the user gave, so its encoded name decodes back to the same text.
    const QByteArray workdir = QFile::encodeName(directory);
    const QByteArray gitignorePath(".gitignore");
    const QByteArray iniPath("defaultconfig/vorbixmanager.ini");
    QFile gitignore(QFile::decodeName(workdirFilePath(workdir, gitignorePath)));
    if (!gitignore.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("Could not create .gitignore");
        return false;
    }
    gitignore.close();
    QFile ini(QFile::decodeName(workdirFilePath(workdir, iniPath)));
    if (!ini.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("Could not create config");
        return false;
    }
    ini.close();

    if (git_index_add_bypath(index, gitignorePath.constData()) != 0) {
        *error = QStringLiteral("Could not add gitignore");
        return false;
    }
    if (git_index_add_bypath(index, iniPath.constData()) != 0) {
        *error = QStringLiteral("Could not add vorbixmanager.ini");
        return false;
    }

    git_oid treeId = {};
    const int treeWritten = git_index_write_tree(&treeId, index);
    qDebug() << PatchUtils::oidToString(&treeId);
    if (treeWritten != 0) {
        *error = QStringLiteral("Could write Index");
        return false;
    }

    git_oid commitId = {};
    if (!PatchUtils::commitInitialVersion(repo, &treeId, &commitId, "empty", "empty", error))
        return false;

    git_commit *commit = nullptr;
    if (git_commit_lookup(&commit, repo, &commitId) != 0) {
        *error = QStringLiteral("Could not lookup commit: ") + gitLastErrorText();
        return false;
    }
    const GitCommitPtr commitHolder(commit);

    // Mixed: HEAD's branch is created at the first version and the index is written from its
    // tree; the working directory is left as it is.
    if (git_reset(repo, reinterpret_cast<const git_object *>(commit), GIT_RESET_MIXED, nullptr) != 0) {
        *error = QStringLiteral("Could not reset working dir: ") + gitLastErrorText();
        return false;
    }

    PatchUtils::writeCacheFile();
    return true;
}
