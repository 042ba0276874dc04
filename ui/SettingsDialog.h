// The modal "Settings" dialog: stores a channel's user name and password once the worker has
// checked them against the channel's server, lists and removes the stored channels, and selects
// or creates the container the program works on. Every opening first re-opens the container of
// the current directory through the main window.
#pragma once

#include "ChannelCredentials.h"
#include "ChannelDetails.h"

#include <QByteArray>
#include <QDialog>
#include <QString>

#include <functional>

class MainWindow;

namespace Ui {
class SettingsDialog;
}

class SettingsDialog : public QDialog
{
    Q_OBJECT
public:
    // Item data of the stored-channels table: the dialog reads a row's channel only from these.
    enum ChannelRole { ChannelNameRole = Qt::UserRole + 4, ChannelUrlRole = Qt::UserRole + 5 };

    // Runs the container switch to the current directory and loads the stored channels.
    explicit SettingsDialog(MainWindow *mainWindow);
    ~SettingsDialog() override;

    // Runs the create-container dialog modally with the given parent; true when it created a
    // container, whose directory it has then left in *directory. "create new..." goes through
    // here; it starts as runCreateDialog and tests may replace it.
    std::function<bool(QWidget *parent, QString *directory)> createContainer;
    static bool runCreateDialog(QWidget *parent, QString *directory);

    Ui::SettingsDialog *ui;

signals:
    void doVerifyChannelAndCredentials(QByteArray uri, QByteArray user, QByteArray password, QByteArray proxyUser,
                                       QByteArray proxyPassword);

public slots:
    void doVerifyChannelAndCredentialsDone(bool bStatus, QString statusText);
    void remoteTableItemSelectionChanged();
    // Ends the dialog, except while its channel check runs: "close", the window's close button
    // and Escape all end here, and the dialog stays open until the check's answer has come.
    void done(int result) override;

private slots:
    void verifyChannelAndCredentialsButtonClicked();
    void removeButtonClicked();
    void createButtonClicked();
    void browseButtonClicked();
    void disable();
    void enable();
    void switchButtonClicked();

private:
    void loadRemoteTable();
    // Replaces one status line: the container line when bContainer, else the channel line.
    void log(int level, const QString &text, bool bContainer);
    // Ends the wait for a check and drops the channel and credentials it was sent with.
    void forgetCheck();

    MainWindow *pMainWindow;

    // The check this dialog waits for: its number among the window's channel checks (0: none),
    // and exactly what was checked, which is what gets stored when the server accepted it.
    quint64 awaitedCheck = 0;
    VorbixManager::ChannelDetails checkedChannel;
    VorbixManager::ChannelCredentials checkedCredentials;
};
