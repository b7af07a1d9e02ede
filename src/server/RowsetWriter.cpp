#include "RowsetWriter.h"

#include <cfdata/xmltext.h>

#include <algorithm>
#include <cstring>

namespace cfserver {

namespace {
constexpr qsizetype kPiece = 1 << 18; // small enough that the first rows arrive at once
} // namespace

void RowsetWriter::addField(const QString& name, Type type, int maxLength)
{
    const QByteArray utf8 = name.toUtf8();
    m_fields.append({utf8, type, maxLength, ' ' + utf8 + "=\"", "\" " + utf8 + "=\""});
}

RowSink::~RowSink() = default;

bool RowsetWriter::row(const RowValue* values)
{
    beginRow();
    for (qsizetype f = 0; f < m_fields.size(); ++f) {
        const RowValue& v = values[f];
        switch (v.kind) {
        case RowValue::Kind::Null:
            setNull();
            break;
        case RowValue::Kind::Int:
            setInt(v.number);
            break;
        case RowValue::Kind::Text:
            setTextUtf8(v.text);
            break;
        case RowValue::Kind::DateTime:
            if (v.text.isEmpty())
                setNull();
            else
                setTextUtf8(v.text);
            break;
        case RowValue::Kind::Money:
            setMoney(v.number);
            break;
        }
    }
    endRow();
    return flushTo(m_sink);
}

void RowsetWriter::beginRow()
{
    if (!m_started)
        writeHeader();
    m_body += "<z:row";
    m_col = 0;
}

void RowsetWriter::attrStart()
{
    const Field& f = m_fields[m_col];
    m_body += m_valueOpen ? f.next : f.open;
    m_valueOpen = true;
}

void RowsetWriter::setMoney(qint64 cents)
{
    setEscapedUtf8(cf::amountText(cents));
}

void RowsetWriter::setInt(qint64 v)
{
    const Field& f = m_fields[m_col];
    const QByteArray& start = m_valueOpen ? f.next : f.open;
    m_valueOpen = true;
    char digits[24];
    int n = 0;
    const bool negative = v < 0;
    quint64 u = negative ? quint64(0) - quint64(v) : quint64(v);
    do {
        digits[n++] = char('0' + u % 10);
        u /= 10;
    } while (u);
    if (negative)
        digits[n++] = '-';
    std::reverse(digits, digits + n);
    // The attribute's start and its digits in one append.
    char text[160];
    if (start.size() + n <= qsizetype(sizeof text)) {
        std::memcpy(text, start.constData(), size_t(start.size()));
        std::memcpy(text + start.size(), digits, size_t(n));
        m_body.append(text, start.size() + n);
    } else {
        m_body += start;
        m_body.append(digits, n);
    }
    ++m_col;
}

void RowsetWriter::setCaption(const QString& code, const QString& name)
{
    attrStart();
    cf::appendXmlEscaped(m_body, code.toUtf8());
    if (!name.isEmpty()) {
        m_body += ' ';
        cf::appendXmlEscaped(m_body, name.toUtf8());
    }
    ++m_col;
}

void RowsetWriter::setText(const QString& v)
{
    setTextUtf8(v.toUtf8());
}

void RowsetWriter::setTextUtf8(QByteArrayView utf8)
{
    attrStart();
    cf::appendXmlEscaped(m_body, utf8);
    ++m_col;
}

void RowsetWriter::setEscapedUtf8(QByteArrayView escaped)
{
    attrStart();
    m_body += escaped;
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
    m_body += m_valueOpen ? QByteArrayView("\"/>\n") : QByteArrayView("/>\n");
    m_valueOpen = false;
    ++m_rows;
}

bool RowsetWriter::flushTo(const DataSink* sink)
{
    if (!sink || !*sink || m_body.size() < kPiece)
        return true;
    const bool more = (*sink)(m_body);
    m_body.resize(0); // keeps the capacity for the next piece
    return more;
}

void RowsetWriter::writeHeader()
{
    m_started = true;
    QByteArray& out = m_body;
    // Room for a short answer; a long one grows to a piece once and keeps that room (flushTo).
    out.reserve(1 << 12);
    out += "<xml xmlns:s=\"uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882\" "
           "xmlns:dt=\"uuid:C2F41010-65B3-11d1-A29F-00AA00C14882\" "
           "xmlns:rs=\"urn:schemas-microsoft-com:rowset\" xmlns:z=\"#RowsetSchema\">\n"
           "<s:Schema id=\"RowsetSchema\">\n<s:ElementType name=\"row\" content=\"eltOnly\">\n";
    int number = 1;
    for (const Field& f : m_fields) {
        out += "<s:AttributeType name=\"";
        out += f.name;
        out += "\" rs:number=\"";
        out += QByteArray::number(number++);
        out += "\" rs:nullable=\"true\"><s:datatype dt:type=\"";
        switch (f.type) {
        case Type::Int:
            out += "int\" dt:maxLength=\"4\"";
            break;
        case Type::DateTime:
            out += "dateTime\" dt:maxLength=\"16\"";
            break;
        case Type::Money:
            out += "number\" rs:dbtype=\"currency\" dt:maxLength=\"8\" rs:precision=\"19\" rs:fixedlength=\"true\"";
            break;
        case Type::Text:
            out += "string\" dt:maxLength=\"";
            out += QByteArray::number(f.maxLength > 0 ? f.maxLength : kDefaultTextLength);
            out += '"';
            break;
        }
        out += "/></s:AttributeType>\n";
    }
    out += "<s:extends type=\"rs:rowbase\"/>\n</s:ElementType>\n</s:Schema>\n<rs:data>\n";
}

QByteArray RowsetWriter::finish()
{
    if (!m_started)
        writeHeader();
    m_body += "</rs:data>\n</xml>\n";
    m_started = false;
    return std::move(m_body);
}

} // namespace cfserver
