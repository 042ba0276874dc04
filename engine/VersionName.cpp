/*
 * Tests a tag name step by step and reports the first reason against it.
 */
#include "VersionName.h"

#include "GitHolders.h"

#include <git2.h>

namespace PatchUtils {

bool isValidVersionName(const QByteArray &name, QString *error)
{
    QString reason;
    int valid = 0;
    // Comes first because libgit2 reads a C string: "v1\0x" would be judged as "v1".
    if (name.contains('\0')) {
        reason = QStringLiteral("it holds a zero byte");
    } else if (name == "HEAD") {
        reason = QStringLiteral("git keeps \"HEAD\" for the checked-out version");
    } else if (git_tag_name_is_valid(&valid, name.constData()) != 0) {
        // The check itself failed; a refused name returns 0 with valid at 0.
        reason = gitLastErrorText();
    } else if (!valid) {
        reason = QStringLiteral("git does not accept it as a tag name");
    } else {
        return true;
    }
    if (error)
        *error = QStringLiteral("\"%1\" is no valid version name (%2)").arg(QString::fromUtf8(name), reason);
    return false;
}

} // namespace PatchUtils
