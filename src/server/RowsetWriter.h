#pragma once
// Streams rows straight into rowset XML (the persisted format the data layer reads).
#include <QList>
#include <QString>

namespace cfserver {

class RowsetWriter {
public:
    enum class Type { Int, Text, DateTime };
    void addField(const QString& name, Type type, int maxLength = 0);
    void beginRow();
    void setInt(qint64 v);
    void setText(const QString& v);
    void setDateTime(const QString& isoText);
    // "code name", or the code alone when there is no name.
    void setCaption(const QString& code, const QString& name);
    void setNull();
    void endRow();
    int rowCount() const { return m_rows; }
    QString finish();

private:
    struct Field {
        QString name;
        Type type;
        int maxLength;
    };
    void attrStart();
    void writeHeader();
    QList<Field> m_fields;
    QString m_body;
    int m_col = 0;
    int m_rows = 0;
    bool m_started = false;
};

} // namespace cfserver
