#include "VersionName.h"

#include "GitHolders.h"

#include <git2.h>

namespace PatchUtils {

namespace {

// The name as a message shows it: as text when it is UTF-8, otherwise with every byte outside
// printable ASCII written as "\xHH", since such bytes have no characters to show.
QString shownVersionName(const QByteArray &name, bool isUtf8)
{
    if (isUtf8)
        return QString::fromUtf8(name);
    QString shown;
    for (const char byte : name) {
        const auto value = static_cast<unsigned char>(byte);
        if (value >= 0x20 && value < 0x7f)
            shown += QLatin1Char(byte);
        else
            shown += QStringLiteral("\\x") + QString::number(value, 16).toUpper().rightJustified(2, QLatin1Char('0'));
    }
    return shown;
}

} // namespace

bool isValidVersionName(const QByteArray &name, QString *error)
{
    // Decoding replaces every byte that is not part of a UTF-8 character, so only UTF-8 text
    // comes back unchanged.
    const bool isUtf8 = QString::fromUtf8(name).toUtf8() == name;
    QString reason;
    int valid = 0;
    if (name.contains('\0')) {
        reason = QStringLiteral("it holds a zero byte");
    } else if (name == "HEAD") {
        reason = QStringLiteral("git keeps \"HEAD\" for the checked-out version");
    } else if (!isUtf8) {
        reason = QStringLiteral("it is not UTF-8 text");
    } else if (git_tag_name_is_valid(&valid, name.constData()) != 0) {
        reason = gitLastErrorText();
    } else if (!valid) {
        reason = QStringLiteral("git does not accept it as a tag name");
    } else {
        return true;
    }
    if (error)
        *error = QStringLiteral("\"%1\" is no valid version name (%2)").arg(shownVersionName(name, isUtf8), reason);
    return false;
}

} // namespace PatchUtils
