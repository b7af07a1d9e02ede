/*
 * Builds the rowset XML in one growing byte buffer, reserving room first and then writing through
 * a raw pointer. Fields are declared before anything else, because the schema goes out with the
 * first row, or in finish() when there is none. A row is written whole by row(), or cell by cell
 * between beginRow() and endRow() with one setter per field in the declared order. A value's
 * closing quote is left to whatever follows it, the next attribute or the end of the row. finish()
 * closes the document and gives the buffer away.
 */
#include "RowsetWriter.h"

#include <cfdata/xmltext.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace cfserver {

namespace {

constexpr qsizetype kPiece = 1 << 18;     // small enough that the first rows arrive at once
constexpr qsizetype kFirstRoom = 1 << 12; // a short answer takes no more
constexpr qsizetype kIntMax = 20;         // digits of a qint64 and its sign

char* put(char* out, QByteArrayView bytes)
{
    std::memcpy(out, bytes.data(), size_t(bytes.size()));
    return out + bytes.size();
}

char* writeInt(char* out, qint64 v)
{
    // to_chars neither terminates the text nor needs more than the 20 bytes reserved: the lowest
    // qint64 takes exactly 20 with its sign.
    return std::to_chars(out, out + kIntMax, v).ptr;
}

constexpr QByteArrayView kRowStart("<z:row");
constexpr QByteArrayView kRowEndAfterValue("\"/>\n");
constexpr QByteArrayView kRowEnd("/>\n");

} // namespace

void RowsetWriter::addField(const QString& name, Type type, int maxLength)
{
    const QByteArray utf8 = name.toUtf8();
    m_fields.append({utf8, type, maxLength, ' ' + utf8 + "=\"", "\" " + utf8 + "=\""});
    // Summed afresh over all fields, each with its longer attribute start and the wider of the two
    // number forms. Only the length of the texts is left for row() to add.
    m_rowRoom = kRowStart.size() + kRowEndAfterValue.size();
    for (const Field& f : m_fields)
        m_rowRoom += f.next.size() + std::max(kIntMax, cf::kAmountTextMax);
}

RowSink::~RowSink() = default;

void RowsetWriter::grow(qsizetype n)
{
    // Taken before the resize, which may move the buffer; m_at and m_end are then set again from
    // the new address. Sizes at least double: a first request of 100 bytes gives 4096, the next
    // growth 8192 or more.
    const qsizetype used = written();
    // A long answer grows to a piece once and keeps that room between pieces (flushTo).
    m_body.resize(std::max({used + n, 2 * m_body.size(), kFirstRoom}));
    m_at = m_body.data() + used;
    m_end = m_body.data() + m_body.size();
}

void RowsetWriter::put(QByteArrayView bytes)
{
    room(bytes.size());
    m_at = cfserver::put(m_at, bytes);
}

bool RowsetWriter::row(const RowValue* values)
{
    if (!m_started)
        writeHeader();
    // Room for the whole row at once; then it is written without a check per value.
    qsizetype need = m_rowRoom;
    // values must hold one entry per declared field, nulls included.
    const qsizetype fields = m_fields.size();
    for (qsizetype f = 0; f < fields; ++f)
        need += cf::kXmlEscapedMaxGrowth * values[f].text.size();
    room(need);
    char* out = cfserver::put(m_at, kRowStart);
    bool open = false;
    for (qsizetype f = 0; f < fields; ++f) {
        const RowValue& v = values[f];
        if (v.kind == RowValue::Kind::Null || (v.kind == RowValue::Kind::DateTime && v.text.isEmpty()))
            continue; // null = absent attribute; an empty text is no date
        const Field& field = m_fields[f];
        // The start depends on whether an attribute has been written in this row, not on the
        // field's position: with a null first field, the second opens without closing a quote.
        out = cfserver::put(out, open ? field.next : field.open);
        open = true;
        switch (v.kind) {
        case RowValue::Kind::Int:
            out = writeInt(out, v.number);
            break;
        case RowValue::Kind::Money:
            out = cf::writeAmountText(out, v.number);
            break;
        default:
            out = cf::writeXmlEscaped(out, v.text);
        }
    }
    m_at = cfserver::put(out, open ? kRowEndAfterValue : kRowEnd);
    ++m_rows;
    // False means that the sink gave up; this row is already counted, and the caller should stop
    // producing more.
    return flushTo(m_sink);
}

void RowsetWriter::beginRow()
{
    if (!m_started)
        writeHeader();
    put(kRowStart);
    m_col = 0;
}

char* RowsetWriter::attrStart(qsizetype valueRoom)
{
    // Takes the field and moves on to the next, so calling more setters than there are fields in a
    // row would read past the list.
    const Field& f = m_fields[m_col++];
    const QByteArray& start = m_valueOpen ? f.next : f.open;
    m_valueOpen = true;
    // Reserved before m_at is used, as growing can move the buffer. The returned pointer holds
    // only until the next growth.
    room(start.size() + valueRoom);
    return cfserver::put(m_at, start);
}

void RowsetWriter::setMoney(qint64 cents)
{
    m_at = cf::writeAmountText(attrStart(cf::kAmountTextMax), cents);
}

void RowsetWriter::setInt(qint64 v)
{
    m_at = writeInt(attrStart(kIntMax), v);
}

void RowsetWriter::setCaption(const QString& code, const QString& name)
{
    const QByteArray c = code.toUtf8(), n = name.toUtf8();
    char* out = attrStart(cf::kXmlEscapedMaxGrowth * (c.size() + 1 + n.size()));
    out = cf::writeXmlEscaped(out, c);
    if (!n.isEmpty()) {
        *out++ = ' ';
        out = cf::writeXmlEscaped(out, n);
    }
    m_at = out;
}

void RowsetWriter::setText(const QString& v)
{
    setTextUtf8(v.toUtf8());
}

void RowsetWriter::setTextUtf8(QByteArrayView utf8)
{
    m_at = cf::writeXmlEscaped(attrStart(cf::kXmlEscapedMaxGrowth * utf8.size()), utf8);
}

void RowsetWriter::setEscapedUtf8(QByteArrayView escaped)
{
    m_at = cfserver::put(attrStart(escaped.size()), escaped);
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
    // m_valueOpen stays as it is, so the next value still closes the quote of the last one
    // written.
    ++m_col; // null = absent attribute
}

void RowsetWriter::endRow()
{
    put(m_valueOpen ? kRowEndAfterValue : kRowEnd);
    m_valueOpen = false;
    ++m_rows;
}

bool RowsetWriter::flushTo(const DataSink* sink)
{
    if (!sink || !*sink || written() < kPiece)
        return true;
    // The sink must use or copy the bytes during the call, since the next row overwrites them from
    // the start of the buffer.
    const bool more = (*sink)(QByteArrayView(m_body.constData(), written()));
    m_at = m_body.data(); // keeps the room for the next piece
    return more;
}

void RowsetWriter::writeHeader()
{
    m_started = true;
    QByteArray out;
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
            // A text field declared without a length gets the default one in the schema; the
            // length is only announced, and values are not cut to it.
            out += QByteArray::number(f.maxLength > 0 ? f.maxLength : kDefaultTextLength);
            out += '"';
            break;
        }
        out += "/></s:AttributeType>\n";
    }
    out += "<s:extends type=\"rs:rowbase\"/>\n</s:ElementType>\n</s:Schema>\n<rs:data>\n";
    put(out);
}

QByteArray RowsetWriter::finish()
{
    if (!m_started)
        writeHeader();
    put("</rs:data>\n</xml>\n");
    // Cuts off the reserved but unwritten tail.
    m_body.resize(written());
    // The buffer is moved out below, so the pointers into it are dropped. The row count is kept,
    // and callers may read it after finish().
    m_at = m_end = nullptr;
    m_started = false;
    return std::move(m_body);
}

} // namespace cfserver
