/*
 * Escapes text for XML in one scan, copying the stretches that need no change in bulk. The two
 * overloads run the same loop, one over UTF-16 units and one over UTF-8 bytes; they keep no state
 * and append to what `out` already holds.
 */
#include "xmltext.h"

namespace cf {

void appendXmlEscaped(QString& out, QStringView text, bool escapeApostrophe)
{
    // Plain runs are appended whole; only the characters XML needs spelled out are replaced.
    const QChar* p = text.data();
    const qsizetype n = text.size();
    // `run` is the start of the text not yet copied: for "a<b" the '<' at index 1 flushes "a" and
    // sets run to 2, and the append after the loop adds "b".
    qsizetype run = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = p[i].unicode();
        // '>' (0x3e) is the highest character replaced, so anything from 0x3f up passes on the
        // first comparison.
        if (u >= 0x3f ||
            (u != '&' && u != '<' && u != '>' && u != '"' && u >= 0x20 && (u != '\'' || !escapeApostrophe)))
            continue;
        out.append(p + run, i - run);
        run = i + 1;
        switch (u) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        case '\'':
            out += QLatin1String("&apos;");
            break;
        default:
            // Control characters below 0x20 end up here: a tab becomes "&#9;".
            out += QStringLiteral("&#%1;").arg(int(u));
        }
    }
    out.append(p + run, n - run);
}

void appendXmlEscaped(QByteArray& out, QByteArrayView utf8, bool escapeApostrophe)
{
    const char* p = utf8.data();
    const qsizetype n = utf8.size();
    qsizetype run = 0;
    for (qsizetype i = 0; i < n; ++i) {
        // Unsigned, because the bytes of a multi-byte UTF-8 character are 0x80 and up: as negative
        // values they would fail the tests below and be written as numeric references.
        const unsigned char u = static_cast<unsigned char>(p[i]);
        if (u >= 0x3f ||
            (u != '&' && u != '<' && u != '>' && u != '"' && u >= 0x20 && (u != '\'' || !escapeApostrophe)))
            continue;
        out.append(p + run, i - run);
        run = i + 1;
        switch (u) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += "&#";
            out += QByteArray::number(int(u));
            out += ';';
        }
    }
    out.append(p + run, n - run);
}

} // namespace cf
