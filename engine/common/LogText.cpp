/*
 * Turns plain text into HTML that shows markup characters literally.
 */
#include "LogText.h"

QString escapeLogText(const QString &text) { return text.toHtmlEscaped(); }
