#pragma once
// The ADO data wrapper: an ADO data set with a default key (index fields) for Locate, and the
// field-value function used to read keys from fields and recordsets.
#include <cfdata/dataset.h>
#include <tuvolib/tuvolib_export.h>

#include <QString>
#include <QVariant>
#include <QVariantList>

class TUVOLIB_EXPORT TkwADOData : public TADODataSet {
    Q_OBJECT
public:
    explicit TkwADOData(QObject* owner = nullptr);

    // Key fields for Locate(values), separated by ";" ("," and "|" are taken as ";").
    void SetIndexFields(const QString& fields);
    QString IndexFields() const;
    // Locates values (one value or one list element per index field) in the index fields.
    // False without index fields.
    bool Locate(const QVariant& values, TLocateOptions searchType = {});
    // Locates in explicitly named fields.
    bool Locate(const QString& fields, const QVariant& values, TLocateOptions searchType = {});
    void SetRecordset(TRecordsetPtr rs);
    TRecordsetPtr Recordset() const { return recordset(); }

    // A field's value as a variant: the field view's value of the current record (Null for an
    // invalid handle).
    static QVariant GetFieldValue(const TField& field);
    // A recordset field's value of the current row, exact as the recordset keeps it (decimals with
    // more than four places included); the field is named (ignoring case). Null when absent.
    static QVariant GetFieldValue(const TRecordset& rs, const QString& fieldName);
    static QVariant GetFieldValue(const TRecordset& rs, int fieldIndex);

private:
    QString m_indexFields;
};

// One element of a mixed argument list as a variant; Null when index is out of range.
TUVOLIB_EXPORT QVariant GetVarValue(const QVariantList& args, int index);
