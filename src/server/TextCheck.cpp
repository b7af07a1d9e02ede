#include "TextCheck.h"

#include <cfdata/xmltext.h>

#include <pugixml.hpp>

#include <cstring>

namespace cfserver {

namespace {

QString codePoint(char32_t c)
{
    return QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
}

QString describe(char32_t c)
{
    if (c > 0x10ffff)
        return QStringLiteral("超出Unicode范围的字符引用");
    if (c >= 0xd800 && c <= 0xdfff)
        return QStringLiteral("单独的代理码位%1").arg(codePoint(c));
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
        return QStringLiteral("控制字符%1").arg(codePoint(c));
    return QStringLiteral("非字符%1").arg(codePoint(c));
}

// A value as written (entities not expanded): the first thing wrong with it, empty when clean.
QString valueProblem(const char* text)
{
    const QByteArrayView v(text);
    const char* p = v.data();
    const qsizetype n = v.size();
    for (qsizetype i = 0; i < n;) {
        // Printable ASCII other than a reference's start is always clean: most of a document is.
        if (p[i] >= 0x20 && p[i] < 0x7f && p[i] != '&') {
            ++i;
            continue;
        }
        if (p[i] == '&' && i + 1 < n && p[i + 1] == '#') {
            // A character reference: however many digits (leading zeros included) it has.
            qsizetype j = i + 2;
            const bool hex = j < n && (p[j] == 'x' || p[j] == 'X');
            if (hex)
                ++j;
            char32_t value = 0;
            qsizetype digits = 0;
            for (; j < n; ++j, ++digits) {
                int d = -1;
                if (p[j] >= '0' && p[j] <= '9')
                    d = p[j] - '0';
                else if (hex && p[j] >= 'a' && p[j] <= 'f')
                    d = p[j] - 'a' + 10;
                else if (hex && p[j] >= 'A' && p[j] <= 'F')
                    d = p[j] - 'A' + 10;
                if (d < 0)
                    break;
                value = value > 0x10ffff ? value : value * (hex ? 16 : 10) + char32_t(d);
            }
            if (digits > 0 && j < n && p[j] == ';') {
                if (value == 0 || cf::isForbiddenCharacter(value))
                    return describe(value);
                i = j + 1;
                continue;
            }
            ++i;
            continue;
        }
        char32_t c = 0;
        const int length = cf::utf8SequenceAt(p + i, n - i, &c);
        if (length == 0)
            return QStringLiteral("无效的UTF-8字节（0x%1）").arg(uint(uchar(p[i])), 2, 16, QLatin1Char('0')).toUpper();
        if (cf::isForbiddenCharacter(c))
            return describe(c);
        i += length;
    }
    return {};
}

// Whether no value of the document can hold anything wrong, seen from its bytes alone: nothing forbidden anywhere, no
// character reference and no declaration. Most documents are so, and need not be parsed for the check.
bool plainlyClean(QByteArrayView bytes)
{
    const char* p = bytes.data();
    const qsizetype n = bytes.size();
    // Eight bytes at a time while they are printable ASCII other than '&' and '<'.
    const auto plainWord = [](quint64 w) {
        constexpr quint64 ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
        // Whether a byte is below n (n <= 0x80, no byte of w at or above 0x80).
        const auto hasLess = [&](quint64 x, quint64 n) { return ((x - ones * n) & ~x & highs) != 0; };
        return (w & highs) == 0 && !hasLess(w, 0x20) && !hasLess(w ^ (ones * '&'), 1) &&
               !hasLess(w ^ (ones * '<'), 1) && !hasLess(w ^ (ones * 0x7f), 1);
    };
    for (qsizetype i = 0; i < n;) {
        if (i + 8 <= n) {
            quint64 w;
            std::memcpy(&w, p + i, 8);
            if (plainWord(w)) {
                i += 8;
                continue;
            }
        }
        const char c = p[i];
        if (c >= 0x20 && c < 0x7f) {
            if ((c == '&' && i + 1 < n && p[i + 1] == '#') || (c == '<' && i + 1 < n && p[i + 1] == '?'))
                return false;
            ++i;
            continue;
        }
        char32_t decoded = 0;
        const int length = cf::utf8SequenceAt(p + i, n - i, &decoded);
        if (length == 0 || cf::isForbiddenCharacter(decoded))
            return false;
        i += length;
    }
    return true;
}

QString name(const char* text)
{
    return QString::fromUtf8(text).left(64);
}

} // namespace

QString documentTextProblem(QByteArrayView document)
{
    QByteArrayView bytes = document;
    if (bytes.startsWith("\xef\xbb\xbf"))
        bytes = bytes.sliced(3);
    if (bytes.startsWith("\xff\xfe") || bytes.startsWith("\xfe\xff"))
        return QStringLiteral("参数文档的编码不受支持，请使用UTF-8");
    if (const qsizetype nul = bytes.indexOf('\0'); nul >= 0)
        return QStringLiteral("参数含有不允许的字符：控制字符U+0000（位置%1）").arg(qint64(nul));
    if (plainlyClean(bytes))
        return {};
    // Read as written, references not expanded, so that each value is checked in the spelling it came in.
    pugi::xml_document doc;
    const unsigned options =
        (pugi::parse_default & ~(pugi::parse_escapes | pugi::parse_wconv_attribute | pugi::parse_eol)) |
        pugi::parse_fragment | pugi::parse_declaration | pugi::parse_doctype;
    if (!doc.load_buffer(bytes.data(), size_t(bytes.size()), options, pugi::encoding_utf8))
        return {};
    QString why;
    struct Walker : pugi::xml_tree_walker {
        QString& why;
        explicit Walker(QString& w) : why(w) {}
        bool for_each(pugi::xml_node& node) override
        {
            if (node.type() == pugi::node_declaration) {
                if (const pugi::xml_attribute enc = node.attribute("encoding")) {
                    const QString e = name(enc.value()).trimmed().toUpper();
                    if (e != QLatin1String("UTF-8") && e != QLatin1String("UTF8")) {
                        why = QStringLiteral("参数文档声明的编码[%1]不受支持，请使用UTF-8").arg(name(enc.value()));
                        return false;
                    }
                }
                return true;
            }
            if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
                if (const QString p = valueProblem(node.value()); !p.isEmpty()) {
                    why = QStringLiteral("元素<%1>的文本含有不允许的字符：%2").arg(name(node.parent().name()), p);
                    return false;
                }
                return true;
            }
            if (node.type() != pugi::node_element)
                return true;
            if (const QString p = valueProblem(node.name()); !p.isEmpty()) {
                why = QStringLiteral("元素名含有不允许的字符：%1").arg(p);
                return false;
            }
            for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
                QString p = valueProblem(a.name());
                if (p.isEmpty())
                    p = valueProblem(a.value());
                if (!p.isEmpty()) {
                    why = QStringLiteral("参数[%1]含有不允许的字符：%2")
                              .arg(valueProblem(a.name()).isEmpty() ? name(a.name()) : QStringLiteral("?"), p);
                    return false;
                }
            }
            return true;
        }
    } walker(why);
    doc.traverse(walker);
    return why;
}

} // namespace cfserver
