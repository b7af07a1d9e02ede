/*
 * Turns text into XML attribute content, checks and repairs UTF-8, and converts between encodings.
 * There are two escaping paths. The UTF-16 one copies plain runs and spells out the rest, while
 * the UTF-8 one works on raw memory, eight bytes at a time where it can, and also replaces
 * malformed or forbidden characters with U+FFFD. utf8SequenceAt and isForbiddenCharacter decide
 * together what may stay, both for that path and for documentText. The functions share no state;
 * results go into buffers the caller passes in or come back by value.
 */
#include <cfdata/xmltext.h>

#include <cerrno>
#include <iconv.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace cf {

void appendXmlEscaped(QString& out, QStringView text, bool escapeApostrophe)
{
    // Plain runs are appended whole; only the characters XML needs spelled out are replaced.
    const QChar* p = text.data();
    // Text in front of position run is already in out. For "a<b" the loop appends "a" and "&lt;"
    // and sets run to 2, and the append after the loop adds "b".
    const qsizetype n = text.size();
    qsizetype run = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = p[i].unicode();
        // The characters to replace lie below 0x3f ('>' is 0x3e), so one comparison settles
        // letters and CJK. DEL and lone surrogates therefore pass through here unchanged, unlike
        // in the UTF-8 version.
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
            // Reached by control characters alone: a tab becomes "&#9;". A raw tab or line break
            // in an attribute would be read back as a blank.
            out += QStringLiteral("&#%1;").arg(int(u));
        }
    }
    out.append(p + run, n - run);
}

bool isForbiddenCharacter(char32_t c)
{
    // Tab, line feed and carriage return stay allowed. The mask test catches the last two code
    // points of each plane: 0x1fffe & 0xfffe is 0xfffe, and so is 0x1ffff & 0xfffe.
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || (c >= 0x7f && c <= 0x9f) ||
           (c >= 0xd800 && c <= 0xdfff) || (c >= 0xfdd0 && c <= 0xfdef) || (c & 0xfffe) == 0xfffe || c > 0x10ffff;
}

// Decodes one character and returns its length in bytes, 1 to 4, or 0 when the bytes are malformed
// or cut off; *c is then left untouched. At least one byte must be available, because the first is
// read without a check.
int utf8SequenceAt(const char* p, qsizetype available, char32_t* c)
{
    const auto b = [p](int i) { return static_cast<unsigned char>(p[i]); };
    // The bound is tested before the byte is read, so a sequence cut off by the end of the data
    // counts as malformed instead of being read past.
    const auto cont = [&](int i) { return i < available && (b(i) & 0xc0) == 0x80; };
    const unsigned char b0 = b(0);
    if (b0 < 0x80) {
        *c = b0;
        return 1;
    }
    // C0 and C1 are left out because they could only start overlong forms of ASCII characters.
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
        // F0 80..8F would be overlong, and F4 90 and above would exceed U+10FFFF.
        if ((b0 == 0xf0 && b(1) < 0x90) || (b0 == 0xf4 && b(1) > 0x8f))
            return 0;
        *c = char32_t(b0 & 0x07) << 18 | char32_t(b(1) & 0x3f) << 12 | char32_t(b(2) & 0x3f) << 6 | (b(3) & 0x3f);
        return 4;
    }
    return 0;
}

namespace {

constexpr quint64 kOnes = 0x0101010101010101ULL;
constexpr quint64 kHighs = 0x8080808080808080ULL;

// A byte of w is 0 (exact for "any": a false mark only lies above a true one).
constexpr quint64 zeroByte(quint64 w)
{
    // Subtracting 1 from a zero byte borrows and sets its high bit; & ~w drops bytes that had the
    // bit already. A 01 directly above a 00 receives the borrow, becomes FF and is marked too,
    // which does not matter when asking whether there is a mark at all.
    return (w - kOnes) & ~w & kHighs;
}

// Eight bytes that are all ASCII written as they are: no control character, DEL or markup.
bool plainAscii(quint64 w, bool escapeApostrophe)
{
    // A set high bit means a byte of a multi-byte character, which has to be decoded and checked
    // in the slow path.
    quint64 marks = w & kHighs;
    marks |= (w - 0x20 * kOnes) & ~w & kHighs; // below 0x20
    // XOR with a repeated character turns bytes equal to it into 0, so zeroByte finds them: '&' ^
    // '&' is 0.
    marks |= zeroByte(w ^ ('&' * kOnes)) | zeroByte(w ^ ('<' * kOnes)) | zeroByte(w ^ ('>' * kOnes)) |
             zeroByte(w ^ ('"' * kOnes)) | zeroByte(w ^ (0x7f * kOnes));
    if (escapeApostrophe)
        marks |= zeroByte(w ^ ('\'' * kOnes));
    return marks == 0;
}

char* put(char* out, const char* text, size_t n)
{
    std::memcpy(out, text, n);
    return out + n;
}

} // namespace

// Writes without bounds checks or a terminator and returns the end of the output. The caller
// provides room for the worst case, in which a single byte such as a quote grows to six.
char* writeXmlEscaped(char* out, QByteArrayView utf8, bool escapeApostrophe)
{
    const char* p = utf8.data();
    const char* const end = p + utf8.size();
    const auto byteAt = [](const char* q) { return static_cast<unsigned char>(*q); };
    const auto continuation = [&](const char* q) { return (byteAt(q) & 0xc0) == 0x80; };
    while (p < end) {
        // Copying through memcpy avoids unaligned access. On a block that is not plain the loop
        // stops with p still at its start, so the byte loop handles the block from there.
        for (quint64 w = 0; end - p >= 8; p += 8, out += 8) {
            std::memcpy(&w, p, 8);
            if (!plainAscii(w, escapeApostrophe))
                break;
            std::memcpy(out, p, 8);
        }
        // Byte by byte up to the next eight plain ones.
        for (int left = 8; p < end && left > 0; --left) {
            const unsigned char u = byteAt(p);
            if (u >= 0x80) {
                // Most text here is CJK: three bytes led by E1..EC or EE are always a character a document may carry.
                if (u >= 0xe1 && u <= 0xee && u != 0xed && end - p >= 3 && continuation(p + 1) && continuation(p + 2)) {
                    out = put(out, p, 3);
                    p += 3;
                    left = 8;
                    continue;
                }
                char32_t c = 0;
                const int length = utf8SequenceAt(p, end - p, &c);
                if (length > 0 && !isForbiddenCharacter(c)) {
                    out = put(out, p, size_t(length));
                    p += length;
                } else {
                    out = put(out, "\xef\xbf\xbd", 3);
                    // A malformed sequence has length 0, and skipping one byte keeps the loop
                    // moving. A well-formed but forbidden character is skipped whole, so C2 80
                    // gives one U+FFFD and not two.
                    p += std::max(length, 1);
                }
                left = 8;
                continue;
            }
            ++p;
            if (u >= 0x3f
                    ? u != 0x7f
                    : (u != '&' && u != '<' && u != '>' && u != '"' && u >= 0x20 && (u != '\'' || !escapeApostrophe))) {
                *out++ = char(u);
                continue;
            }
            switch (u) {
            case '&':
                out = put(out, "&amp;", 5);
                break;
            case '<':
                out = put(out, "&lt;", 4);
                break;
            case '>':
                out = put(out, "&gt;", 4);
                break;
            case '"':
                out = put(out, "&quot;", 6);
                break;
            case '\'':
                out = put(out, "&apos;", 6);
                break;
            case '\t':
                out = put(out, "&#9;", 4);
                break;
            case '\n':
                out = put(out, "&#10;", 5);
                break;
            case '\r':
                out = put(out, "&#13;", 5);
                break;
            default:
                // The remaining control characters and DEL. XML 1.0 does not allow the control
                // characters even as references, so they are replaced instead of spelled out.
                out = put(out, "\xef\xbf\xbd", 3);
            }
        }
    }
    return out;
}

void appendXmlEscaped(QByteArray& out, QByteArrayView utf8, bool escapeApostrophe)
{
    const qsizetype at = out.size();
    // Grows to the worst case, writes in place, then cuts back to what was written. The base
    // pointer is taken after the resize, which may move the data; for the same reason utf8 must
    // not point into out.
    out.resize(at + kXmlEscapedMaxGrowth * utf8.size());
    char* const base = out.data();
    out.resize(writeXmlEscaped(base + at, utf8, escapeApostrophe) - base);
}

// Returns the input view itself when nothing has to be replaced, otherwise a view of scratch. The
// result thus lives only as long as the input and scratch do, and scratch must not be changed
// while it is in use.
QByteArrayView documentText(QByteArrayView utf8, QByteArray& scratch)
{
    const char* p = utf8.data();
    const qsizetype n = utf8.size();
    qsizetype run = 0;
    bool copied = false;
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char u = static_cast<unsigned char>(p[i]);
        qsizetype length = 1;
        if (u >= 0x80) {
            char32_t c = 0;
            length = utf8SequenceAt(p + i, n - i, &c);
            if (length > 0 && !isForbiddenCharacter(c)) {
                i += length - 1;
                continue;
            }
        } else if (u >= 0x20 ? u != 0x7f : (u == '\t' || u == '\n' || u == '\r')) {
            continue;
        }
        if (!copied) {
            scratch.clear();
            copied = true;
        }
        scratch.append(p + run, i - run);
        scratch += "\xef\xbf\xbd";
        // The loop's own ++i adds the last step. A malformed byte (length 0) moves on by one in
        // total, a forbidden three-byte character by three.
        i += std::max<qsizetype>(length, 1) - 1;
        run = i + 1;
    }
    if (!copied)
        return utf8;
    scratch.append(p + run, n - run);
    return scratch;
}

char* writeAmountText(char* out, qint64 cents)
{
    // Negating as unsigned also works for the smallest qint64, whose positive value does not fit a
    // qint64. For -5 the result is u = 5 and the text "-0.05".
    const quint64 u = cents < 0 ? quint64(0) - quint64(cents) : quint64(cents);
    if (cents < 0)
        *out++ = '-';
    out = std::to_chars(out, out + kAmountTextMax, u / 100).ptr;
    *out++ = '.';
    *out++ = char('0' + u % 100 / 10);
    *out++ = char('0' + u % 10);
    return out;
}

QByteArray amountText(qint64 cents)
{
    char text[kAmountTextMax];
    return QByteArray(text, writeAmountText(text, cents) - text);
}

bool isXmlName(QStringView name, bool colonAllowed)
{
    if (name.isEmpty())
        return false;
    // The first character may not be a digit, '-', '.' or ':', even where colons are allowed.
    // Characters outside the basic plane are refused, since each half of a surrogate pair is
    // tested alone and is no letter.
    const QChar c0 = name.front();
    if (!(c0.isLetter() || c0 == u'_'))
        return false;
    for (const QChar c : name)
        if (!(c.isLetterOrNumber() || c == u'_' || c == u'-' || c == u'.' || (colonAllowed && c == u':')))
            return false;
    return true;
}

// One conversion with iconv; false on an invalid or incomplete sequence or an unmappable character.
bool convertEncoding(const char* to, const char* from, const char* in, size_t inLen, QByteArray& out)
{
    out.clear();
    if (inLen == 0)
        return true;
    iconv_t cd = iconv_open(to, from);
    // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv_open's failure is this value
    if (cd == iconv_t(-1))
        return false;
    out.resize(qsizetype(inLen) * 4 + 16);
    char* src = const_cast<char*>(in);
    size_t srcLeft = inLen;
    char* dst = out.data();
    size_t dstLeft = size_t(out.size());
    bool ok = true;
    while (srcLeft > 0) {
        const size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        if (r == size_t(-1)) {
            if (errno == E2BIG) {
                // The resize may move the buffer, so the write position is kept as an offset.
                // iconv has already advanced src and srcLeft, and the loop continues where it
                // stopped.
                const qsizetype used = dst - out.data();
                out.resize(out.size() * 2);
                dst = out.data() + used;
                dstLeft = size_t(out.size() - used);
                continue;
            }
            ok = false; // EILSEQ or EINVAL
            break;
        }
        if (r > 0) {
            ok = false; // irreversible conversion: a character the target cannot hold
            break;
        }
    }
    // A call without input lets a stateful encoding write its closing shift sequence; without it
    // the text could end in a shifted state.
    if (ok && iconv(cd, nullptr, nullptr, &dst, &dstLeft) == size_t(-1))
        ok = false;
    // On failure out is left empty, so a partial conversion does not reach the caller.
    out.resize(ok ? dst - out.data() : 0);
    iconv_close(cd);
    return ok;
}

// The encoding an XML declaration names ("" when there is no declaration or it names none).
QByteArray declaredEncoding(const QByteArray& bytes)
{
    // Blanks before the declaration are tolerated. For a declaration with encoding="gb2312" the
    // result is "GB2312", since the name is trimmed and put in upper case.
    qsizetype i = 0;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n'))
        ++i;
    if (!bytes.mid(i, 5).startsWith("<?xml"))
        return {};
    const qsizetype end = bytes.indexOf("?>", i);
    // Without a closing "?>" the length is -1, and the search covers the rest of the bytes.
    const QByteArray decl = bytes.mid(i, end < 0 ? -1 : end - i);
    const qsizetype at = decl.indexOf("encoding");
    if (at < 0)
        return {};
    qsizetype q = decl.indexOf('=', at);
    if (q < 0)
        return {};
    ++q;
    while (q < decl.size() && decl[q] == ' ')
        ++q;
    if (q >= decl.size() || (decl[q] != '"' && decl[q] != '\''))
        return {};
    const qsizetype close = decl.indexOf(decl[q], q + 1);
    if (close < 0)
        return {};
    return decl.mid(q + 1, close - q - 1).trimmed().toUpper();
}

QString FormatDocument(const QString& pattern, const QStringList& values)
{
    QString out;
    out.reserve(pattern.size() + 32);
    qsizetype next = 0;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (pattern.at(i) == QLatin1Char('%') && i + 1 < pattern.size() && pattern.at(i + 1) == QLatin1Char('s')) {
            // Values are used in order and escaped: x&y in place of "%s" gives x&amp;y. A missing
            // value yields empty text and surplus ones are ignored. Apostrophes stay as they are,
            // so a placeholder in an attribute belongs in double quotes. A '%' not followed by 's'
            // is copied.
            appendXmlEscaped(out, values.value(next++), false);
            ++i;
        } else {
            out += pattern.at(i);
        }
    }
    return out;
}

} // namespace cf
