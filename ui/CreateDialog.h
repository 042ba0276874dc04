// The modal "Create new Container" dialog: turns an empty directory into a new container, a
// repository whose working directory holds the container's layout and whose first version, the
// tag "empty", is committed. It builds and closes a repository of its own on the GUI thread and
// never changes the process's current directory or touches the main window's repository.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>

namespace Ui {
class CreateDialog;
}

class CreateDialog : public QDialog
{
    Q_OBJECT
public:
    // workingDir may be null; after a successful create it holds the new container's directory
    // as it was typed.
    CreateDialog(QWidget *parent, QString *workingDir);
    ~CreateDialog() override;

    // The status line: the last message, red behind "ERROR:" for an error (level 3), black
    // otherwise. Shown as plain text: paths and libgit2's texts show as written.
    void log(int level, const QString &text);

    // The browse button's directory chooser (parent, caption); the chosen directory, empty when
    // cancelled. It starts as QFileDialog's directory chooser; tests replace it.
    std::function<QString(QWidget *parent, const QString &caption)> chooseDirectory;

    QWidget *pParent;
    QString *pWorkingDir;
    Ui::CreateDialog *ui;

private slots:
    void createButtonClicked();
    void browseButtonClicked();

private:
    // Makes the container in directory; false with the reason in *error.
    bool createContainer(const QString &directory, QString *error);
};
