#include "RowsetWriter.h"

#include "xmltext.h"

#include <algorithm>

namespace cfserver {

void RowsetWriter::addField(const QString& name, Type type, int maxLength)
{
    m_fields.append({name, type, maxLength});
}

void RowsetWriter::beginRow()
{
    if (!m_started)
        writeHeader();
    m_body += QLatin1String("<z:row");
    m_col = 0;
}

void RowsetWriter::attrStart()
{
    m_body += QLatin1Char(' ');
    m_body += m_fields[m_col].name;
    m_body += QLatin1String("=\"");
}

void RowsetWriter::setInt(qint64 v)
{
    attrStart();
    char16_t digits[24];
    int n = 0;
    const bool negative = v < 0;
    quint64 u = negative ? quint64(0) - quint64(v) : quint64(v);
    do {
        digits[n++] = char16_t(u'0' + u % 10);
        u /= 10;
    } while (u);
    if (negative)
        digits[n++] = u'-';
    std::reverse(digits, digits + n);
    m_body.append(QStringView(digits, n));
    m_body += QLatin1Char('"');
    ++m_col;
}

void RowsetWriter::setCaption(const QString& code, const QString& name)
{
    attrStart();
    cf::appendXmlEscaped(m_body, code);
    if (!name.isEmpty()) {
        m_body += QLatin1Char(' ');
        cf::appendXmlEscaped(m_body, name);
    }
    m_body += QLatin1Char('"');
    ++m_col;
}

void RowsetWriter::setText(const QString& v)
{
    attrStart();
    cf::appendXmlEscaped(m_body, v);
    m_body += QLatin1Char('"');
    ++m_col;
}

void RowsetWriter::setDateTime(const QString& isoText)
{
    // An empty text is no date: written as Null so that readers still take the whole answer.
    if (isoText.isEmpty())
        setNull();
    else
        setText(isoText);
}

void RowsetWriter::setNull()
{
    ++m_col; // null = absent attribute
}

void RowsetWriter::endRow()
{
    m_body += QLatin1String("/>\n");
    ++m_rows;
}

void RowsetWriter::writeHeader()
{
    m_started = true;
    QString& out = m_body;
    out.reserve(1 << 16);
    out += QLatin1String("<xml xmlns:s=\"uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882\" "
                         "xmlns:dt=\"uuid:C2F41010-65B3-11d1-A29F-00AA00C14882\" "
                         "xmlns:rs=\"urn:schemas-microsoft-com:rowset\" xmlns:z=\"#RowsetSchema\">\n"
                         "<s:Schema id=\"RowsetSchema\">\n<s:ElementType name=\"row\" content=\"eltOnly\">\n");
    int number = 1;
    for (const Field& f : m_fields) {
        out += QLatin1String("<s:AttributeType name=\"");
        out += f.name;
        out += QLatin1String("\" rs:number=\"");
        out += QString::number(number++);
        out += QLatin1String("\" rs:nullable=\"true\"><s:datatype dt:type=\"");
        switch (f.type) {
        case Type::Int:
            out += QLatin1String("int\" dt:maxLength=\"4\"");
            break;
        case Type::DateTime:
            out += QLatin1String("dateTime\" dt:maxLength=\"16\"");
            break;
        case Type::Text:
            out += QLatin1String("string\" dt:maxLength=\"");
            out += QString::number(f.maxLength > 0 ? f.maxLength : 255);
            out += QLatin1Char('"');
            break;
        }
        out += QLatin1String("/></s:AttributeType>\n");
    }
    out += QLatin1String("<s:extends type=\"rs:rowbase\"/>\n</s:ElementType>\n</s:Schema>\n<rs:data>\n");
}

QString RowsetWriter::finish()
{
    if (!m_started)
        writeHeader();
    m_body += QLatin1String("</rs:data>\n</xml>\n");
    m_started = false;
    return std::move(m_body);
}

} // namespace cfserver
