#include "RowsetWriter.h"

namespace cfserver {

void appendEscaped(QString& out, const QString& text)
{
    for (QChar c : text) {
        switch (c.unicode()) {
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
        // Attribute values normalise raw white space; character references keep it.
        case '\t':
            out += QLatin1String("&#9;");
            break;
        case '\n':
            out += QLatin1String("&#10;");
            break;
        case '\r':
            out += QLatin1String("&#13;");
            break;
        default:
            if (c.unicode() >= 0x20 && c.unicode() != 0xFFFE && c.unicode() != 0xFFFF)
                out += c; // other control characters cannot appear in XML 1.0
        }
    }
}

void RowsetWriter::addField(const QString& name, Type type, int maxLength)
{
    m_fields.append({name, type, maxLength});
}

void RowsetWriter::beginRow()
{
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
    m_body += QString::number(v);
    m_body += QLatin1Char('"');
    ++m_col;
}

void RowsetWriter::setText(const QString& v)
{
    attrStart();
    appendEscaped(m_body, v);
    m_body += QLatin1Char('"');
    ++m_col;
}

void RowsetWriter::setDateTime(const QString& isoText)
{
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

QString RowsetWriter::finish()
{
    QString out;
    out.reserve(m_body.size() + 600 + m_fields.size() * 160);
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
    out += m_body;
    out += QLatin1String("</rs:data>\n</xml>\n");
    m_body.clear();
    return out;
}

} // namespace cfserver
