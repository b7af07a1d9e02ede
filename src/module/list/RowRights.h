#pragma once
// Which of a list's rows the user may open, edit, delete and copy, from the account-set rights: the rows
// an action runs on and why it is disabled. No widgets: the list comes as its data set and ticked keys,
// the grants as functions.
#include <cfdata/cfvariant.h>
#include <cfdata/dataset.h>

#include <QString>
#include <QStringList>
#include <QVariant>
#include <array>
#include <functional>
#include <memory>

// A list's rows as the rights look at them.
struct TRowList {
    const void* owner = nullptr; // the list: kept answers belong to it
    TDataSet* dataSet = nullptr;
    QStringList keyFields;
    const cf::TKeyList* ticked = nullptr; // the ticked keys in tick order; null while multi-select is off
    // The current row's key, for a list without multi-select.
    std::function<QVariant()> currentKey;

    bool multiSelect() const { return ticked != nullptr; }
    int tickedCount() const { return ticked ? ticked->count() : 0; }
};

class TRowRights {
public:
    struct TGrants {
        std::function<int(int book)> book; // the right bits of an account set
        std::function<int()> form;         // the window's right bits, for rows without an account set
        std::function<quint64()> version;  // changes whenever a book's bits may have
    };
    explicit TRowRights(TGrants grants) : m_grants(std::move(grants)) {}

    // 0 copy, 1 edit, 2 delete; -1 for an action that no row passes.
    static int ActionBit(const QString& act);
    // A data set that exists, is open and not empty.
    static bool HasRows(const TDataSet* ds);
    // "修改权限" for bit 1, "删除权限" for bit 2.
    static QString RightName(int bit);

    // The rows act runs on, as the frame's MultiSelectAction answers: [n, key1 .. keyn] over ticked rows,
    // [1, current key] without multi-select; null when none passes.
    QVariant Answer(const TRowList& rows, const QString& act) const;
    // Whether Answer would give rows, for the update handlers: over ticked rows the answer is kept until
    // the rows, the ticks, the grants or the keys change, so idle passes cost the same for one ticked row
    // as for a million.
    bool HasPassingRows(const TRowList& rows, const QString& act);
    // The account sets of the rows in question that lack the right bit, each once, in row order; "没有本窗口
    // 的…" for rows without an account set.
    QString RightsReason(const TRowList& rows, int bit) const;

    // Visits the ticked keys whose rows exist, in tick order, with the row's account set and whether the row
    // carries the right bit (0: any row passes), until visit answers false.
    void VisitTicked(const TRowList& rows, int bit,
                     const std::function<bool(const QVariant& key, const QVariant& book, bool passes)>& visit) const;

private:
    // What an answer about the ticked rows depends on.
    struct TTickedStamp {
        const void* owner = nullptr;
        std::weak_ptr<const void> rows;
        quint64 generation = 0;
        quint64 ticks = 0;
        quint64 books = 0;
        int formGrant = 0;
        QString keyFields;
        bool sameAs(const TTickedStamp& o) const;
    };
    TTickedStamp TickedStamp(const TRowList& rows) const;
    struct TTickedAnswer {
        bool valid = false;
        TTickedStamp stamp;
        bool hasRows = false; // HasPassingRows
        QString reason;       // RightsReason
    };

    TGrants m_grants;
    std::array<TTickedAnswer, 3> m_tickedRows;            // by ActionBit
    mutable std::array<TTickedAnswer, 3> m_rightsReasons; // by bit
};
