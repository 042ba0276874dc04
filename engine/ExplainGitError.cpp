/*
 * Adds wording to two status codes by successive replacement; neither inserted text contains the
 * other's code.
 */
#include "ExplainGitError.h"

namespace PatchUtils {

QString explainGitError(const QString &text)
{
    QString explained = text;
    explained.replace(QStringLiteral("401"), QStringLiteral("Authentication Error (401)"));
    explained.replace(QStringLiteral("404"), QStringLiteral("Uri not found (404)"));
    return explained;
}

} // namespace PatchUtils
