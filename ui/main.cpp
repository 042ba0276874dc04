#include "CommandLine.h"
#include "FileSizeSignal.h"
#include "Startup.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // Before anything is written, in either mode: a file-size limit makes a write fail with its
    // reason instead of ending the program part way through a request.
    ignoreFileSizeSignal();

    // Any argument selects the command-line mode; nothing of Qt exists on that path.
    if (argc != 1)
        return runCommandLine(argc, argv);

    QApplication application(argc, argv);
    return runWindowMode();
}
