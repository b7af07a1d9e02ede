#pragma once
// A small rule-like recordset shared by the data-layer tests.
#include "QtPrinters.h"
#include <cfdata/cfvariant.h>
#include <cfdata/recordset.h>

#include <QString>
#include <ostream>

inline TRecordsetPtr makeRules(int n)
{
    QList<TFieldDef> f;
    f << TFieldDef{QStringLiteral("L_ZTBH"), TFieldType::Integer};
    f << TFieldDef{QStringLiteral("L_BH"), TFieldType::Integer};
    f << TFieldDef{QStringLiteral("VC_ZY"), TFieldType::WideString, 100};
    TFieldDef je{QStringLiteral("N_JE"), TFieldType::BCD};
    je.precision = 18;
    je.scale = 6;
    f << je;
    auto rs = TRecordset::create(f);
    for (int i = 1; i <= n; ++i) // account sets 1..3, rule ids 1..n, texts "Rule-<i mod 4>"
        rs->appendRow({(i - 1) % 3 + 1, i, QStringLiteral("Rule-%1").arg(i % 4), i + 0.123456});
    return rs;
}

// Rule ids of the rows, in the recordset's current order, from a walk of a clone-free copy.
inline QList<int> ids(TRecordset& rs)
{
    QList<int> out;
    for (int p = 1; p <= rs.recordCount(); ++p)
        out << rs.valueAt(p, 1).toInt();
    return out;
}
