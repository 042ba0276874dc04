#include "SettingsDialog.h"

#include "CacheFile.h"
#include "CheckedConnection.h"
#include "CreateDialog.h"
#include "CredentialManager.h"
#include "LogLevel.h"
#include "LogLine.h"
#include "MainWindow.h"
#include "TextFit.h"
#include "Worker.h"
#include "ui_settingsdialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QTableWidgetItem>

#include <stdexcept>

using namespace VorbixManager;

namespace {

QString messageOf(const std::exception &e) { return QString::fromUtf8(e.what()); }

// A user name or password as the inputs show it: decoded from its UTF-8 bytes up to the first
// zero byte, so a NUL character and everything after it never reach an input.
QString inputText(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    return QString::fromUtf8(bytes.constData(), static_cast<int>(qstrnlen(bytes.constData(), bytes.size())));
}

} // namespace

SettingsDialog::SettingsDialog(MainWindow *mainWindow)
    : QDialog(mainWindow, Qt::WindowFlags()), ui(new Ui::SettingsDialog), pMainWindow(mainWindow)
{
    createContainer = &SettingsDialog::runCreateDialog;
    ui->setupUi(this);

    ui->workingDirInput->setText(QDir::currentPath());
    ui->usernameInput->setText(QString());
    ui->passwordInput->setText(QString());

    // The proxy settings are part of the form only: never shown, read or stored.
    ui->proxyBox->hide();
    ui->proxyCheckBox->setChecked(false);
    ui->proxyCheckBox->setEnabled(false);

    // The status lines wrap within the dialog's width, which never gets narrower than the hint
    // sentence of an error line: at the dialog's smallest a message takes a few lines at most,
    // and the dialog grows to show them all rather than squeezing the inputs.
    for (QLabel *statusLine : {ui->logLabelChannel, ui->logLabelContainer}) {
        statusLine->setMinimumWidth(statusLine->fontMetrics().horizontalAdvance(errorHintText()));
        keepWrappedTextWhole(statusLine);
    }

    connectChecked(ui->browseButton, SIGNAL(clicked()), this, SLOT(browseButtonClicked()));
    connectChecked(ui->verifyAndStoreButton, SIGNAL(clicked()), this, SLOT(verifyChannelAndCredentialsButtonClicked()));
    connectChecked(ui->removeButton, SIGNAL(clicked()), this, SLOT(removeButtonClicked()));
    connectChecked(ui->createButton, SIGNAL(clicked()), this, SLOT(createButtonClicked()));
    connectChecked(this, SIGNAL(doVerifyChannelAndCredentials(QByteArray, QByteArray, QByteArray, QByteArray, QByteArray)),
                   pMainWindow->worker,
                   SLOT(doVerifyChannelAndCredentials(QByteArray, QByteArray, QByteArray, QByteArray, QByteArray)));
    connectChecked(pMainWindow->worker, SIGNAL(doVerifyChannelAndCredentialsDone(bool, QString)), this,
                   SLOT(doVerifyChannelAndCredentialsDone(bool, QString)));
    connectChecked(ui->remoteTableWidget, SIGNAL(itemSelectionChanged()), this, SLOT(remoteTableItemSelectionChanged()));
    // A check still running when the dialog closes must not store anything afterwards.
    connect(this, &QDialog::finished, this, [this] { forgetCheck(); });

    ui->remoteTableWidget->setColumnCount(2);
    ui->remoteTableWidget->setHorizontalHeaderLabels({tr("Name"), tr("Channel")});
    ui->remoteTableWidget->setSelectionBehavior(QAbstractItemView::SelectRows);
    ui->remoteTableWidget->setSelectionMode(QAbstractItemView::SingleSelection);
    ui->remoteTableWidget->horizontalHeader()->setStretchLastSection(true);

    switchButtonClicked();
    loadRemoteTable();
}

SettingsDialog::~SettingsDialog()
{
    forgetCheck();
    delete ui;
}

void SettingsDialog::done(int result)
{
    // The worker runs the check on the window's repository; once the dialog has closed, the
    // window reads that repository again and a new dialog would reopen it.
    if (awaitedCheck != 0)
        return;
    QDialog::done(result);
}

bool SettingsDialog::runCreateDialog(QWidget *parent, QString *directory)
{
    CreateDialog dialog(parent, directory);
    return dialog.exec() == QDialog::Accepted;
}

void SettingsDialog::log(int level, const QString &text, bool bContainer)
{
    QLabel *label = bContainer ? ui->logLabelContainer : ui->logLabelChannel;
    if (level == LogLevel::Error) {
        label->setStyleSheet(QStringLiteral("QLabel { color : red}"));
        label->setText(QStringLiteral("ERROR: ") + text + QLatin1Char('\n') + errorHintText());
    } else {
        label->setStyleSheet(QStringLiteral("QLabel { color : blue}"));
        label->setText(text);
    }
    keepWrappedTextWhole(label);
}

void SettingsDialog::forgetCheck()
{
    awaitedCheck = 0;
    checkedChannel = ChannelDetails();
    checkedCredentials = ChannelCredentials();
}

void SettingsDialog::loadRemoteTable()
{
    ui->vorbixChannelInput->clear();
    ui->passwordInput->clear();
    ui->usernameInput->clear();
    ui->remoteTableWidget->setRowCount(0);

    QList<ChannelDetails> channels;
    try {
        channels = browseCredentials(credentialTargetPrefix());
    } catch (const CredentialManagerException &e) {
        log(LogLevel::Error, QStringLiteral("Could not browse credentials: ") + messageOf(e), false);
        return;
    }

    ui->remoteTableWidget->setRowCount(channels.size());
    for (int row = 0; row < channels.size(); ++row) {
        const ChannelDetails &channel = channels.at(row);
        auto *nameItem = new QTableWidgetItem(channel.name());
        nameItem->setData(ChannelNameRole, channel.name());
        // A password in a URL is never shown in the table; the row keeps the real URL.
        auto *urlItem = new QTableWidgetItem(urlForDisplay(channel.url()));
        urlItem->setData(ChannelUrlRole, channel.url());
        ui->remoteTableWidget->setItem(row, 0, nameItem);
        ui->remoteTableWidget->setItem(row, 1, urlItem);
    }
    ui->remoteTableWidget->selectRow(0);
}

void SettingsDialog::remoteTableItemSelectionChanged()
{
    ui->vorbixChannelInput->clear();
    ui->usernameInput->clear();
    ui->passwordInput->clear();
    if (ui->remoteTableWidget->rowCount() == 0)
        return;

    const int row = ui->remoteTableWidget->currentRow();
    const QTableWidgetItem *nameItem = ui->remoteTableWidget->item(row, 0);
    const QTableWidgetItem *urlItem = ui->remoteTableWidget->item(row, 1);
    if (!nameItem || !urlItem)
        return;

    const ChannelDetails channel(nameItem->data(ChannelNameRole).toString(), urlItem->data(ChannelUrlRole).toString());
    ChannelCredentials credentials;
    try {
        credentials = readCredentials(channel, credentialTargetPrefix());
    } catch (const CredentialManagerException &e) {
        log(LogLevel::Error, messageOf(e), true);
        credentials = ChannelCredentials();
    }

    ui->vorbixChannelInput->setText(channel.toString());
    ui->usernameInput->setText(inputText(credentials.username));
    ui->passwordInput->setText(inputText(credentials.password));
}

void SettingsDialog::verifyChannelAndCredentialsButtonClicked()
{
    const QString channelText = ui->vorbixChannelInput->text().trimmed();
    const QString user = ui->usernameInput->text().trimmed();
    const QString password = ui->passwordInput->text().trimmed();

    ChannelDetails channel;
    try {
        channel = ChannelDetails::fromString(channelText);
    } catch (const CredentialManagerException &e) {
        log(LogLevel::Error, QStringLiteral("The given channel details are invalid - ") + messageOf(e) + QLatin1Char('.'),
            false);
        return;
    }
    // Channels are reached over http and https only.
    const QString schemeError = channelUrlSchemeError(channel.url());
    if (!schemeError.isEmpty()) {
        log(LogLevel::Error, QStringLiteral("The given channel details are invalid - ") + schemeError + QLatin1Char('.'), false);
        return;
    }
    // The password belongs into its own field, which is kept in the credential store; a URL
    // with a password would show it in every list and log line.
    if (urlCarriesPassword(channel.url())) {
        log(LogLevel::Error,
            QStringLiteral("The given channel details are invalid - The provided channel URL must not contain a password.."),
            false);
        return;
    }

    const ChannelCredentials credentials(user, password);
    if (!credentials.isValid()) {
        log(LogLevel::Error, QStringLiteral("The given credentials are invalid (username and password shall not be empty)."),
            false);
        return;
    }

    const bool shown = isVisible();
    setEnabled(false);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (shown && !isVisible())
        return; // closed meanwhile: nothing is checked
    log(LogLevel::Info, QStringLiteral("Connect to Server..."), false);

    checkedChannel = channel;
    checkedCredentials = credentials;
    awaitedCheck = ++pMainWindow->channelChecksSent;
    emit doVerifyChannelAndCredentials(channel.url().toUtf8(), user.toUtf8(), password.toUtf8(), QByteArray(),
                                       QByteArray());
}

void SettingsDialog::doVerifyChannelAndCredentialsDone(bool bStatus, QString statusText)
{
    // The worker answers the checks in the order they were sent, and the window has counted
    // this answer before it reaches the dialog: only the answer to the check this dialog waits
    // for is acted on. A late answer to a check of a dialog closed before changes nothing.
    if (awaitedCheck == 0 || pMainWindow->channelChecksAnswered != awaitedCheck)
        return;
    const ChannelDetails channel = checkedChannel;
    const ChannelCredentials credentials = checkedCredentials;
    forgetCheck();

    setEnabled(true);
    if (!bStatus) {
        log(LogLevel::Error, QStringLiteral("No credentials were stored: ") + statusText, false);
        return;
    }

    // Stored is exactly what was checked, not what the inputs may hold by now.
    try {
        writeCredentials(channel, credentials, credentialTargetPrefix());
    } catch (const CredentialManagerException &e) {
        log(LogLevel::Error, QStringLiteral("Failed to store channel credentials - ") + messageOf(e), false);
        return;
    }
    log(LogLevel::Info, QStringLiteral("Successfully stored channel credentials"), false);
    loadRemoteTable();
    ui->logLabelChannel->setStyleSheet(QStringLiteral("QLabel { color : green}"));
    ui->logLabelChannel->setText(statusText + QStringLiteral(" and stored"));
    keepWrappedTextWhole(ui->logLabelChannel);
}

void SettingsDialog::removeButtonClicked()
{
    try {
        const ChannelDetails channel = ChannelDetails::fromString(ui->vorbixChannelInput->text().trimmed());
        deleteCredentials(channel, credentialTargetPrefix());
    } catch (const std::runtime_error &e) {
        log(LogLevel::Error, QStringLiteral("Failed to remove channel credentials - ") + messageOf(e), false);
        return;
    }
    log(LogLevel::Info, QStringLiteral("Successfully removed channel credentials"), false);
    loadRemoteTable();
}

void SettingsDialog::browseButtonClicked()
{
    const QString current = QDir::currentPath();
    QString directory =
        QFileDialog::getExistingDirectory(this, tr("Set Working dir"), QString(), QFileDialog::ShowDirsOnly);
    if (directory.isEmpty())
        directory = current;

    ui->logLabelChannel->clear();
    ui->logLabelContainer->clear();
    keepWrappedTextWhole(ui->logLabelChannel);
    keepWrappedTextWhole(ui->logLabelContainer);
    ui->workingDirInput->setText(directory);
    switchButtonClicked();
    loadRemoteTable();
}

void SettingsDialog::createButtonClicked()
{
    ui->logLabelContainer->clear();
    ui->logLabelChannel->clear();
    keepWrappedTextWhole(ui->logLabelChannel);
    keepWrappedTextWhole(ui->logLabelContainer);

    QString directory;
    if (!createContainer || !createContainer(pMainWindow, &directory))
        return;
    ui->workingDirInput->setText(directory);
    switchButtonClicked();
    loadRemoteTable();
}

void SettingsDialog::switchButtonClicked()
{
    pMainWindow->repositoryOpen = false;

    const QString directory = ui->workingDirInput->text();
    if (!QDir::setCurrent(directory)) {
        log(LogLevel::Error, QStringLiteral("Could switch to Workingdirectory to ") + directory, true);
        disable();
        return;
    }

    QString errorText;
    if (pMainWindow->init(&errorText) != 0) {
        disable();
        log(LogLevel::Error, errorText, true);
        return;
    }
    PatchUtils::writeCacheFile();
    enable();
}

void SettingsDialog::disable()
{
    ui->remoteTableWidget->setRowCount(0);
    ui->remoteTableWidget->setEnabled(false);
    ui->removeButton->setEnabled(false);
    ui->groupBox->setEnabled(false);
}

void SettingsDialog::enable()
{
    ui->remoteTableWidget->setRowCount(0);
    ui->remoteTableWidget->setEnabled(true);
    ui->removeButton->setEnabled(true);
    ui->groupBox->setEnabled(true);
}
