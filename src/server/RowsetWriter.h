#pragma once
// Streams rows straight into rowset XML (the persisted format the data layer reads), as UTF-8 bytes.
#include <cfserver/ServerApi.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace cfserver {

class RowsetWriter {
public:
    enum class Type { Int, Text, DateTime, Money };
    void addField(const QString& name, Type type, int maxLength = 0);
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
    };
    void attrStart();
    void writeHeader();
    QList<Field> m_fields;
    QByteArray m_body;
    int m_col = 0;
    int m_rows = 0;
    bool m_started = false;
};

} // namespace cfserver
