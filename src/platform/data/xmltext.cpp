#include <cfdata/xmltext.h>

#include <algorithm>

namespace cf {

void appendXmlEscaped(QString& out, QStringView text, bool escapeApostrophe)
{
    // Plain runs are appended whole; only the characters XML needs spelled out are replaced.
    const QChar* p = text.data();
    const qsizetype n = text.size();
    qsizetype run = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = p[i].unicode();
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
            out += QStringLiteral("&#%1;").arg(int(u));
        }
    }
    out.append(p + run, n - run);
}

bool isForbiddenCharacter(char32_t c)
{
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || (c >= 0x7f && c <= 0x9f) ||
           (c >= 0xd800 && c <= 0xdfff) || (c >= 0xfdd0 && c <= 0xfdef) || (c & 0xfffe) == 0xfffe || c > 0x10ffff;
}

int utf8SequenceAt(const char* p, qsizetype available, char32_t* c)
{
    const auto b = [p](int i) { return static_cast<unsigned char>(p[i]); };
    const auto cont = [&](int i) { return i < available && (b(i) & 0xc0) == 0x80; };
    const unsigned char b0 = b(0);
    if (b0 < 0x80) {
        *c = b0;
        return 1;
    }
    if (b0 >= 0xc2 && b0 <= 0xdf && cont(1)) {
        *c = char32_t(b0 & 0x1f) << 6 | (b(1) & 0x3f);
        return 2;
    }
    if (b0 >= 0xe0 && b0 <= 0xef && cont(1) && cont(2)) {
        // No overlong forms (E0 80..9F) and no surrogates (ED A0..BF).
        if ((b0 == 0xe0 && b(1) < 0xa0) || (b0 == 0xed && b(1) > 0x9f))
            return 0;
        *c = char32_t(b0 & 0x0f) << 12 | char32_t(b(1) & 0x3f) << 6 | (b(2) & 0x3f);
        return 3;
    }
    if (b0 >= 0xf0 && b0 <= 0xf4 && cont(1) && cont(2) && cont(3)) {
        if ((b0 == 0xf0 && b(1) < 0x90) || (b0 == 0xf4 && b(1) > 0x8f))
            return 0;
        *c = char32_t(b0 & 0x07) << 18 | char32_t(b(1) & 0x3f) << 12 | char32_t(b(2) & 0x3f) << 6 | (b(3) & 0x3f);
        return 4;
    }
    return 0;
}

void appendXmlEscaped(QByteArray& out, QByteArrayView utf8, bool escapeApostrophe)
{
    const char* p = utf8.data();
    const qsizetype n = utf8.size();
    qsizetype run = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char u = static_cast<unsigned char>(p[i]);
        if (u >= 0x80) {
            char32_t c = 0;
            const int length = utf8SequenceAt(p + i, n - i, &c);
            if (length > 0 && !isForbiddenCharacter(c)) {
                i += length - 1;
                continue;
            }
            out.append(p + run, i - run);
            out += "\xef\xbf\xbd";
            i += std::max(length, 1) - 1;
            run = i + 1;
            continue;
        }
        if (u >= 0x3f ? u != 0x7f
                      : (u != '&' && u != '<' && u != '>' && u != '"' && u >= 0x20 && (u != '\'' || !escapeApostrophe)))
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
        case '\t':
        case '\n':
        case '\r':
            out += "&#";
            out += QByteArray::number(int(u));
            out += ';';
            break;
        default:
            out += "\xef\xbf\xbd";
        }
    }
    out.append(p + run, n - run);
}

bool isXmlName(QStringView name, bool colonAllowed)
{
    if (name.isEmpty())
        return false;
    const QChar c0 = name.front();
    if (!(c0.isLetter() || c0 == u'_'))
        return false;
    for (const QChar c : name)
        if (!(c.isLetterOrNumber() || c == u'_' || c == u'-' || c == u'.' || (colonAllowed && c == u':')))
            return false;
    return true;
}

} // namespace cf
