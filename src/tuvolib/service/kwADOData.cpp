/*
 * Wraps a data set so that rows can be located by a stored list of index fields, and reads fields
 * and argument lists with an empty QVariant in place of an error for an invalid field or index.
 */
#include <tuvolib/kwADOData.h>

TkwADOData::TkwADOData(QObject* owner) : TADODataSet(owner) {}

void TkwADOData::SetIndexFields(const QString& fields)
{
    // The list is kept with semicolons, whichever separator came in: "A,B|C" becomes "A;B;C".
    // Spaces around inner names stay.
    QString f = fields.trimmed();
    f.replace(QLatin1Char(','), QLatin1Char(';'));
    f.replace(QLatin1Char('|'), QLatin1Char(';'));
    m_indexFields = f;
}

QString TkwADOData::IndexFields() const
{
    return m_indexFields;
}

bool TkwADOData::Locate(const QVariant& values, TLocateOptions searchType)
{
    if (m_indexFields.isEmpty())
        return false;
    return locate(m_indexFields, values, searchType);
}

bool TkwADOData::Locate(const QString& fields, const QVariant& values, TLocateOptions searchType)
{
    return locate(fields, values, searchType);
}

void TkwADOData::SetRecordset(TRecordsetPtr rs)
{
    setRecordset(std::move(rs));
}

QVariant TkwADOData::GetFieldValue(const TField& field)
{
    return field.isValid() ? field.value() : QVariant();
}

QVariant TkwADOData::GetFieldValue(const TRecordset& rs, const QString& fieldName)
{
    return GetFieldValue(rs, rs.fieldIndex(fieldName));
}

QVariant TkwADOData::GetFieldValue(const TRecordset& rs, int fieldIndex)
{
    // An unknown name arrives here from the overload above as an index out of range.
    if (fieldIndex < 0 || fieldIndex >= rs.fieldCount())
        return {};
    return rs.value(fieldIndex);
}

QVariant GetVarValue(const QVariantList& args, int index)
{
    if (index < 0 || index >= args.size())
        return {};
    return args.at(index);
}
