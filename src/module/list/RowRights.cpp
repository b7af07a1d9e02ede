#include "list/RowRights.h"

#include <cfdata/recordset.h>

#include <QSet>

namespace {

const QString kBookField = QStringLiteral("L_ZTBH");

// The account sets that lack a right, each once, in the order their rows come; the reason names them.
class TLackingBooks {
public:
    void add(const QVariant& code)
    {
        QString c = cf::toText(code);
        if (!m_seen.contains(c)) {
            m_seen.insert(c);
            m_codes << std::move(c);
        }
    }
    QString reason(int bit) const
    {
        if (m_codes.isEmpty())
            return {};
        return QStringLiteral("没有账套[") + m_codes.join(QLatin1Char(',')) + QStringLiteral("]的") +
               TRowRights::RightName(bit);
    }

private:
    QStringList m_codes;
    QSet<QString> m_seen;
};

} // namespace

int TRowRights::ActionBit(const QString& act)
{
    const QString a = act.toLower();
    if (a == QLatin1String("edit"))
        return 1;
    if (a == QLatin1String("delete"))
        return 2;
    if (a == QLatin1String("copy"))
        return 0;
    return -1;
}

bool TRowRights::HasRows(const TDataSet* ds)
{
    return ds && ds->isOpen() && !ds->isEmpty();
}

QString TRowRights::RightName(int bit)
{
    return bit == 1 ? QStringLiteral("修改权限") : QStringLiteral("删除权限");
}

void TRowRights::VisitTicked(
    const TRowList& rows, int bit,
    const std::function<bool(const QVariant& key, const QVariant& book, bool passes)>& visit) const
{
    TDataSet* ds = rows.dataSet;
    // Rows are found in a read-only copy by their keys, so the grid's current row does not move. The copy
    // is unsorted and unfiltered: its look-up index is shared with every such clone and survives idle passes.
    TRecordsetPtr copy = ds->recordset() ? ds->recordset()->clone() : nullptr;
    if (!copy)
        return;
    const QString keyFields = rows.keyFields.join(QLatin1Char(';'));
    if (keyFields.isEmpty())
        return;
    const bool hasBook = ds->findField(kBookField).isValid();
    const int bookIndex = copy->fieldIndex(kBookField);
    // The window's rights are the same for every row: ask once.
    const int formGrant = (!hasBook && bit) ? m_grants.form() : 0;
    const int selected = rows.tickedCount();
    for (int i = 0; i < selected; ++i) {
        const QVariant key = rows.ticked->at(i);
        if (!copy->locate(keyFields, key))
            continue;
        const QVariant book = bookIndex >= 0 ? copy->value(bookIndex) : QVariant();
        const bool passes = !bit || ((hasBook ? m_grants.book(book.toInt()) : formGrant) & bit) != 0;
        if (!visit(key, book, passes))
            return;
    }
}

QVariant TRowRights::Answer(const TRowList& rows, const QString& act) const
{
    if (!HasRows(rows.dataSet))
        return {};
    if (rows.multiSelect() && rows.tickedCount() == 0)
        return {};
    const int bit = ActionBit(act);
    if (bit < 0)
        return {}; // no other action passes

    TDataSet* ds = rows.dataSet;
    if (!rows.multiSelect()) {
        const bool hasBook = ds->findField(kBookField).isValid();
        auto grant = [&] { return hasBook ? m_grants.book(ds->fieldValue(kBookField).toInt()) : m_grants.form(); };
        if (!bit || (grant() & bit) != 0)
            return QVariantList{1, rows.currentKey()};
        return {};
    }

    const int selected = rows.tickedCount();
    QVariantList result;
    int passed = 0;
    VisitTicked(rows, bit, [&](const QVariant& key, const QVariant&, bool passes) {
        if (!passes)
            return true;
        if (result.isEmpty()) {
            result.reserve(selected + 1);
            for (int j = 0; j <= selected; ++j)
                result << QVariant();
        }
        result[++passed] = key;
        return true;
    });
    if (passed == 0)
        return {};
    result[0] = passed;
    return result;
}

bool TRowRights::TTickedStamp::sameAs(const TTickedStamp& o) const
{
    const bool sameRows = !rows.owner_before(o.rows) && !o.rows.owner_before(rows) && !rows.expired();
    return owner == o.owner && sameRows && generation == o.generation && ticks == o.ticks && books == o.books &&
           formGrant == o.formGrant && keyFields == o.keyFields;
}

TRowRights::TTickedStamp TRowRights::TickedStamp(const TRowList& rows) const
{
    TTickedStamp s;
    s.owner = rows.owner;
    TDataSet* ds = rows.dataSet;
    const TRecordsetPtr recordset = ds ? ds->recordset() : nullptr;
    s.rows = recordset;
    s.generation = recordset ? recordset->generation() : 0;
    s.ticks = rows.ticked ? rows.ticked->changeStamp() : 0;
    s.books = m_grants.version();
    s.formGrant = ds && !ds->findField(kBookField).isValid() ? m_grants.form() : 0;
    s.keyFields = rows.keyFields.join(QLatin1Char(';'));
    return s;
}

bool TRowRights::HasPassingRows(const TRowList& rows, const QString& act)
{
    const int bit = ActionBit(act);
    if (!HasRows(rows.dataSet) || !rows.multiSelect() || rows.tickedCount() == 0 || bit < 0)
        return !Answer(rows, act).isNull(); // no ticked rows to go through
    TTickedAnswer& kept = m_tickedRows[size_t(bit)];
    TTickedStamp stamp = TickedStamp(rows);
    if (kept.valid && kept.stamp.sameAs(stamp))
        return kept.hasRows;
    // When no row passes, every row was looked at: the reason why comes with the same pass.
    TDataSet* ds = rows.dataSet;
    const bool perBook = bit > 0 && ds->findField(kBookField).isValid() && ds->recordset()->fieldIndex(kBookField) >= 0;
    TLackingBooks lacking;
    bool any = false;
    VisitTicked(rows, bit, [&](const QVariant&, const QVariant& book, bool passes) {
        if (passes) {
            any = true;
            return false; // one is enough
        }
        if (perBook)
            lacking.add(book);
        return true;
    });
    if (!any && perBook)
        m_rightsReasons[size_t(bit)] = {true, stamp, false, lacking.reason(bit)};
    kept = {true, std::move(stamp), any, {}};
    return any;
}

QString TRowRights::RightsReason(const TRowList& rows, int bit) const
{
    TDataSet* ds = rows.dataSet;
    if (!ds)
        return {};
    TRecordsetPtr copy = ds->recordset() ? ds->recordset()->clone() : nullptr;
    const int book = copy ? copy->fieldIndex(kBookField) : -1;
    if (book < 0)
        return QStringLiteral("没有本窗口的") + RightName(bit);
    // Over ticked rows the reason is kept like HasPassingRows' answer: it goes through every ticked row.
    TTickedAnswer* kept =
        rows.multiSelect() && bit >= 0 && bit < int(m_rightsReasons.size()) ? &m_rightsReasons[size_t(bit)] : nullptr;
    TTickedStamp stamp = kept ? TickedStamp(rows) : TTickedStamp();
    if (kept && kept->valid && kept->stamp.sameAs(stamp))
        return kept->reason;
    // The account sets of the rows in question that lack the right, each once, in row order.
    TLackingBooks lacking;
    auto consider = [&](const QVariant& code) {
        if ((m_grants.book(code.toInt()) & bit) == 0)
            lacking.add(code);
    };
    if (!rows.multiSelect()) {
        consider(ds->fieldValue(kBookField));
    } else {
        VisitTicked(rows, bit, [&](const QVariant&, const QVariant& code, bool passes) {
            if (!passes)
                lacking.add(code);
            return true;
        });
    }
    const QString reason = lacking.reason(bit);
    if (kept)
        *kept = {true, std::move(stamp), false, reason};
    return reason;
}
