/*
 * Builds the about box's rich text from the build settings and a libgit2 version, then shows it in
 * a message box. The click handler asks the library itself for its version and hands the numbers
 * to the text builder, which escapes each build setting before placing it among its own tags.
 */
#include "AboutBox.h"

#include "BuildSettings.h"
#include "MainWindow.h"

#include <git2.h>

#include <QMessageBox>
#include <QRegularExpression>
#include <QStringList>

namespace {

// A build fact as rich text; commits are shown abbreviated to eight digits.
QString fact(const char *value) { return QString::fromUtf8(value).toHtmlEscaped(); }
QString commitFact(const char *value)
{
    const QString text = QString::fromUtf8(value);
    // Only nine or more lowercase hex digits count as a full id: "0123456789ab" becomes
    // "01234567", while "unknown" or an eight-digit id stays whole.
    static const QRegularExpression fullId(QStringLiteral("^[0-9a-f]{9,}$"));
    return (fullId.match(text).hasMatch() ? text.left(8) : text).toHtmlEscaped();
}

} // namespace

QString aboutText(int libgit2Major, int libgit2Minor, int libgit2Revision)
{
    const QString host = fact(VM_WEBSITE_HOST);
    // A pointer size of 8 bytes gives "64bit"; the empty strings become blank lines.
    const QStringList lines = {
        QStringLiteral("Tarnwell - VorbixManager (%1)").arg(QString::number(QT_POINTER_SIZE * 8) + QStringLiteral("bit")),
        QStringLiteral("<a href='https://") + host + QStringLiteral("/'>") + host + QStringLiteral("</a>"),
        QString(),
        QStringLiteral("Source version: %1").arg(fact(VM_SOURCE_VERSION)),
        QStringLiteral("Source commit: %1").arg(commitFact(VM_SOURCE_COMMIT)),
        QString(),
        QStringLiteral("Buildtool version: %1").arg(fact(VM_BUILD_TOOL_VERSION)),
        QStringLiteral("Buildtool commit: %1").arg(commitFact(VM_BUILD_TOOL_COMMIT)),
        QString(),
        QStringLiteral("<a href='https://libgit2.org/'>libgit2</a> version: %1.%2.%3")
            .arg(libgit2Major)
            .arg(libgit2Minor)
            .arg(libgit2Revision),
    };
    QString text;
    for (const QString &line : lines)
        text += line + QStringLiteral("<br>");
    return text;
}

void MainWindow::aboutClicked()
{
    int major = 0, minor = 0, revision = 0;
    // On failure all three are zeroed, so the box shows 0.0.0 and not a partly filled version.
    if (git_libgit2_version(&major, &minor, &revision) != 0)
        major = minor = revision = 0;

    QMessageBox box(this);
    box.setWindowTitle(QStringLiteral("About"));
    box.setTextFormat(Qt::RichText);
    box.setText(aboutText(major, minor, revision));
    box.setStandardButtons(QMessageBox::Ok);
    box.setIcon(QMessageBox::NoIcon);
    execMessageBox(box);
}
