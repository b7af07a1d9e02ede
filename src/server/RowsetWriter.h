#pragma once
// Streams rows straight into rowset XML (the persisted format the data layer reads), as UTF-8 bytes.
#include <cfserver/ServerApi.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace cfserver {

class RowsetWriter final : public RowSink {
public:
    void addField(const QString& name, Type type, int maxLength = 0) override;
    // A row of values as the cell setters below write them; hands what is written to the sink of streamTo.
    bool row(const RowValue* values) override;
    // Where row() hands the text as it grows (see flushTo); none by default.
    void streamTo(const DataSink* sink) { m_sink = sink; }
    void beginRow();
    void setInt(qint64 v);
    void setText(const QString& v);
    void setTextUtf8(QByteArrayView utf8);
    // Already escaped bytes, written as they are.
    void setEscapedUtf8(QByteArrayView escaped);
    void setDateTime(const QString& isoText);
    // An amount in cents, written with two decimals (a currency field).
    void setMoney(qint64 cents);
    // "code name", or the code alone when there is no name.
    void setCaption(const QString& code, const QString& name);
    void setNull();
    void endRow();
    int rowCount() const { return m_rows; }
    // Hands what is written so far to sink once it has grown past a piece's size; false when the
    // sink gave up. Without a sink everything stays for finish().
    bool flushTo(const DataSink* sink);
    QByteArray finish();

private:
    struct Field {
        QByteArray name;
        Type type;
        int maxLength;
        // What starts its attribute: ` name="`, and the same closing the attribute before it.
        QByteArray open, next;
    };
    // Room for n more bytes at m_at.
    void room(qsizetype n)
    {
        if (m_end - m_at < n)
            grow(n);
    }
    void grow(qsizetype n);
    void put(QByteArrayView bytes);
    // Writes the current field's attribute start with room for valueRoom bytes after it; where its value goes.
    char* attrStart(qsizetype valueRoom);
    qsizetype written() const { return m_at ? m_at - m_body.constData() : 0; }
    void writeHeader();
    QList<Field> m_fields;
    qsizetype m_rowRoom = 0; // room a row takes beyond its texts' escaping
    const DataSink* m_sink = nullptr;
    // Bytes are written at m_at, up to m_end, the end of m_body's size; finish and flushTo cut it to what is written.
    QByteArray m_body;
    char* m_at = nullptr;
    char* m_end = nullptr;
    int m_col = 0;
    int m_rows = 0;
    bool m_started = false;
    bool m_valueOpen = false; // an attribute's value is written up to its closing quote
};

} // namespace cfserver
