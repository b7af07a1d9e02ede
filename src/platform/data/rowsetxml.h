#pragma once
// Recordsets as persisted XML rowsets (root "xml", schema "RowsetSchema", rows in rs:data).
#include "cfdata_export.h"
#include "recordset.h"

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
    int rowCount() const; // rows read so far
    bool started() const; // the schema has arrived: the bytes are a rowset, complete or not
    // Appends the rows read since `to` last grew this way, to show them while the rest arrive:
    // `to` is made on the first call (once the schema has arrived) and grown only by this call and
    // only from this reader. Each row is copied once, by column ranges, the texts shared; returns
    // how many rows were appended.
    int appendRowsTo(TRecordsetPtr& to) const;
    // The rowset when the bytes were one, complete; null otherwise, *error then says why.
    TRecordsetPtr finish(QString* error = nullptr);
    QString error() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace RowsetXml
