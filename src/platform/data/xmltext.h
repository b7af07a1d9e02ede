#pragma once
// Text for XML attribute values in double quotes: the one escaper of the rowset writers and of the
// documents built from "%s" patterns.
#include "cfdata_export.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace cf {

// Appends text with & < > " (and ' when asked) as entities; tabs, line breaks and other control
// characters as character references, so a reader gets them back instead of blanks.
CFDATA_EXPORT void appendXmlEscaped(QString& out, QStringView text, bool escapeApostrophe = true);
// The same for UTF-8 bytes, written as they are apart from those characters.
CFDATA_EXPORT void appendXmlEscaped(QByteArray& out, QByteArrayView utf8, bool escapeApostrophe = true);

} // namespace cf
