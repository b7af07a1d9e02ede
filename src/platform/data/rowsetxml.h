#pragma once
// Recordsets as persisted XML rowsets (root "xml", schema "RowsetSchema", rows in rs:data).
#include "cfdata_export.h"
#include "recordset.h"

#include <QByteArray>
#include <QString>

namespace RowsetXml {

// All rows of the shared data in storage order, as UTF-16 text.
CFDATA_EXPORT QString write(const TRecordset& rs);
// Null when the text is malformed, truncated, has an unknown type or a value that does not
// convert; *error then says why.
CFDATA_EXPORT TRecordsetPtr read(const QString& xml, QString* error = nullptr);
// UTF-8 bytes (or bytes whose declaration names their encoding); bytes moved in are parsed in place.
CFDATA_EXPORT TRecordsetPtr readBytes(QByteArray xml, QString* error = nullptr);

} // namespace RowsetXml
