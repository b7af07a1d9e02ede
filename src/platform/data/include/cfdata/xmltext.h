#pragma once
// Text for XML attribute values in double quotes: the one escaper of the rowset writers and of the
// documents built from "%s" patterns.
#include <cfdata/cfdata_export.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace cf {

// Appends text with & < > " (and ' when asked) as entities; tabs, line breaks and other control
// characters as character references, so a reader gets them back instead of blanks.
CFDATA_EXPORT void appendXmlEscaped(QString& out, QStringView text, bool escapeApostrophe = true);
// The same for UTF-8 bytes, written as they are apart from those characters. What no document may carry (bytes that
// are no UTF-8, control characters other than tab and line breaks, noncharacters) is written as U+FFFD, so that a
// bad value already stored shows as a visible mark instead of breaking the whole document.
CFDATA_EXPORT void appendXmlEscaped(QByteArray& out, QByteArrayView utf8, bool escapeApostrophe = true);
// The most bytes the escaping writes for one byte of text ("&quot;").
constexpr qsizetype kXmlEscapedMaxGrowth = 6;
// The same escaping written at out, which has room for kXmlEscapedMaxGrowth bytes per byte of utf8; returns the end
// of what was written.
CFDATA_EXPORT char* writeXmlEscaped(char* out, QByteArrayView utf8, bool escapeApostrophe = true);
// UTF-8 text as a document carries it: utf8 itself when it holds nothing a document may not carry, else its copy in
// scratch with each such character or stray byte as U+FFFD, as appendXmlEscaped writes them. Rows handed over as
// values read the same as rows sent as text.
CFDATA_EXPORT QByteArrayView documentText(QByteArrayView utf8, QByteArray& scratch);
// An amount in cents as rowset text holds it: two decimals, "-" before a negative one.
CFDATA_EXPORT QByteArray amountText(qint64 cents);
// The same written at out, which has room for kAmountTextMax bytes; returns the end of what was written.
constexpr qsizetype kAmountTextMax = 24;
CFDATA_EXPORT char* writeAmountText(char* out, qint64 cents);

// The one builder of business-call documents: each "%s" of pattern takes the next of values, escaped for an
// attribute in double quotes; a missing value is empty. Everything else of pattern is copied as it is.
CFDATA_EXPORT QString FormatDocument(const QString& pattern, const QStringList& values);

// Characters no text of ours may hold: control characters other than tab, line feed and carriage return (C0, DEL and
// C1), surrogates, noncharacters and anything past U+10FFFF.
CFDATA_EXPORT bool isForbiddenCharacter(char32_t c);
// Length of the well-formed UTF-8 sequence at p (1 to 4, *c its character), 0 when the bytes there are no UTF-8
// (overlong forms and encoded surrogates included).
CFDATA_EXPORT int utf8SequenceAt(const char* p, qsizetype available, char32_t* c);

// An element or attribute name: a letter or "_", then letters, digits, "_", "-" and "."; a ":" too when
// colonAllowed (a prefixed name of the documents the XML operator edits).
CFDATA_EXPORT bool isXmlName(QStringView name, bool colonAllowed = false);

// The encoding the XML declaration at the start of bytes names (blanks before it allowed), in upper case;
// empty when there is no declaration or it names none.
CFDATA_EXPORT QByteArray declaredEncoding(const QByteArray& bytes);
// One conversion with iconv (to and from as iconv names them); false, out empty, on an invalid or incomplete
// sequence or a character the target cannot hold.
CFDATA_EXPORT bool convertEncoding(const char* to, const char* from, const char* in, size_t inLen, QByteArray& out);

} // namespace cf
