#include "CommandLine.h"
#include "Startup.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // Any argument selects the command-line mode; nothing of Qt exists on that path.
    if (argc != 1)
        return runCommandLine(argc, argv);

    QApplication application(argc, argv);
    return runWindowMode();
}
