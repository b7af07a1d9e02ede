#pragma once
// What a carry-forward rule would post from the balances of one date: which subjects (by subject
// mode), how much of each balance (by balance condition), and why nothing posts. Pure functions over
// a chart and the balances, so that the business method and the tests share them.
#include "CallContext.h"
#include <cfserver/cfserver_export.h>

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace cfserver::preview {

// Amounts in cents: balances carry two decimals, and every sum stays exact.
using Cents = qint64;

// The closing balance of a subject as a trial balance gives it.
struct Balance {
    Cents debit = 0, credit = 0;
    Cents net() const { return debit - credit; } // a debit balance is positive
};

// A percentage num / den (the risk-reserve ratio "12.5" is 125 / 10).
struct Ratio {
    qint64 num = 10, den = 1;
};
// "15", "12.5", at most four decimals, from 0 to 100.
CFSERVER_EXPORT bool parseRatio(const QString& text, Ratio& out);
// "12.5" back from the ratio.
CFSERVER_EXPORT QString ratioText(const Ratio& r);
// "-1234.5", "1234.56", "+0.5": at most two decimals and thirteen digits before the point.
CFSERVER_EXPORT bool parseMoney(const QString& text, Cents& out);
// "-1234.50".
CFSERVER_EXPORT QString moneyText(Cents c);
// ratio % of c, rounded to the cent half away from zero.
CFSERVER_EXPORT Cents percentOf(Cents c, const Ratio& ratio);

struct ChartEntry {
    QString code, name, parent;
    bool leaf = false;
};

// The subjects of one account set with their tree.
class CFSERVER_EXPORT Chart {
public:
    void add(const ChartEntry& e);
    const ChartEntry* find(const QString& code) const;
    // The bottom-level subjects below code (not code itself), in code order.
    QStringList leavesUnder(const QString& code) const;
    QString caption(const QString& code) const;

private:
    QHash<QString, ChartEntry> m_subjects;
    QHash<QString, QStringList> m_children;
    mutable QHash<QString, QStringList> m_leaves; // asked before; the chart does not change once read
};

struct Line {
    QString subject; // the corresponding (bottom-level) subject whose balance is carried
    QString debit, credit;
    Cents amount = 0;  // > 0
    Cents balance = 0; // the subject's net balance before
};

struct Outcome {
    QList<Line> lines;
    QStringList notes; // subjects left out and why (a mode-3 leaf without a partner)
    QString reason;    // why the rule posts nothing; empty when it posts
};

// The balance of a subject on the balance date; zero when the trial balance has no row for it.
using BalanceOf = std::function<Balance(const QString& code)>;

// Whether the condition can be worked out from balances ("3" and "4" need other data).
CFSERVER_EXPORT bool previewable(const QString& condition);

// The lines the rule posts from the balances: every line moves the part of one subject's balance that
// the condition selects to the other side, so that part is zero afterwards.
CFSERVER_EXPORT Outcome carry(const Rule& rule, const Chart& chart, const BalanceOf& balanceOf, const Ratio& ratio);

// The part of a balance the condition selects (debit positive), given the corresponding subject's
// total net balance (conditions "9" and "10" look at it). Known previewable conditions only.
CFSERVER_EXPORT Cents selectedPart(const QString& condition, const Balance& b, Cents total, const Ratio& ratio);

} // namespace cfserver::preview
