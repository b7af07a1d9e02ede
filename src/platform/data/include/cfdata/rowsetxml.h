#pragma once
// Recordsets as persisted XML rowsets (root "xml", schema "RowsetSchema", rows in rs:data).
#include <cfdata/cfdata_export.h>
#include <cfdata/recordset.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <memory>

namespace RowsetXml {

// All rows of the shared data in storage order, as UTF-16 text.
CFDATA_EXPORT QString write(const TRecordset& rs);
// Null when the text is malformed, truncated, has an unknown type or a value that does not
// convert; *error then says why.
CFDATA_EXPORT TRecordsetPtr read(const QString& xml, QString* error = nullptr);
// UTF-8 bytes (or bytes whose declaration names their encoding); bytes moved in are parsed in place.
CFDATA_EXPORT TRecordsetPtr readBytes(QByteArray xml, QString* error = nullptr);

// Reads UTF-8 rowset bytes as they arrive: each row is taken as soon as it is complete, so neither
// the whole text nor a document tree is kept. Rows in the usual form (z:row elements, also inside
// rs:insert, comments between them); anything else is refused with a message.
class CFDATA_EXPORT StreamReader {
public:
    StreamReader();
    ~StreamReader();
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    // False once the bytes cannot be a rowset (error() says why); later pieces are then ignored.
    bool feed(QByteArrayView bytes);

    // The same rows handed over as values instead of text (a transport that has them so), giving the recordset
    // the text of those rows gives: the fields as a rowset's schema declares them (maxLength of a text in
    // characters), then each row's values in field order, then endRows(). Texts are UTF-8; what a document may
    // not carry reads as U+FFFD. The setters answer false (error() says why) for a value the field cannot hold.
    void addField(const QString& name, TFieldType type, int maxLength = 0);
    void beginRow();
    void setNull();
    bool setInt(qint64 value);
    bool setText(QByteArrayView utf8);
    // A value as rowset text holds it (a date and time, an amount's decimals).
    bool setValueText(QByteArrayView text);
    void endRow();
    void endRows();       // every row is there: finish() takes the set
    int rowCount() const; // rows read so far, handed over or not
    bool started() const; // the schema has arrived: the bytes are a rowset, complete or not
    // Hands the rows read since the last call over to `to`, to show them while the rest arrive:
    // `to` is made on the first call (once the schema has arrived) and grown only by this call and
    // only from this reader. The rows move: the reader keeps none of them (so one copy of the set
    // exists), only its tables of texts, which `to` then shares. Returns how many were appended.
    int appendRowsTo(TRecordsetPtr& to);
    bool handedOver() const; // rows have gone to appendRowsTo
    // The rowset when the bytes were one, complete; null otherwise, *error then says why. When rows
    // were handed over, the result holds only the rows not yet handed over, and one more
    // appendRowsTo completes `to` as the whole set.
    TRecordsetPtr finish(QString* error = nullptr);
    QString error() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace RowsetXml
