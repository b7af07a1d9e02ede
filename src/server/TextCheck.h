#pragma once
// Parameter text checked as it will be read: after decoding, in every spelling a character can be written in.
#include <cfserver/cfserver_export.h>

#include <QByteArrayView>
#include <QString>

namespace cfserver {

// What in a parameter document no value may hold, named by the attribute (or the element whose text holds it):
// a declared encoding other than UTF-8, bytes that are no UTF-8, and the characters cf::isForbiddenCharacter names,
// written out or as character references of any length. Empty when the text is clean or the document is no XML at
// all (the parser then says why).
CFSERVER_EXPORT QString documentTextProblem(QByteArrayView document);

} // namespace cfserver
