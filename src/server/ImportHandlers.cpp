// Adding many rules in one call (an import from a workbook): every row through the checks of the
// add, rights per account set, duplicates reported and not added; all or nothing, or the passing
// rows only, in the call's one transaction.
#include "CallContext.h"
#include "Handlers.h"
#include "History.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <cstring>

namespace cfserver {

namespace {

// Checked before a row is taken, so the 50,001st <Row> refuses the whole document, with nothing
// inserted yet.
constexpr int kMaxRows = 50'000;

// parseStrictInt() of an attribute's value, without a text made for the plain digits most values are.
bool attributeInteger(const pugi::xml_attribute& a, qint64& value)
{
    const char* p = a.value();
    const size_t n = std::strlen(p);
    if (n < 1 || n > 9 || std::any_of(p, p + n, [](char d) { return d < '0' || d > '9'; }))
        return parseStrictInt(QString::fromUtf8(p, qsizetype(n)), value);
    value = 0;
    for (size_t i = 0; i < n; ++i)
        value = value * 10 + (p[i] - '0');
    return true;
}

// What became of one <Row>. The checks set one of the statuses except added, which only a ready
// row can reach later; id stays 0 until then. ztbh stays 0 when validateRule refuses the row.
struct RowOutcome {
    qint64 row = 0;
    int ztbh = 0;
    QString status; // ready, added, failed, duplicate, noright
    QString reason;
    Rule rule;
    qint64 id = 0;
};

int itemImport(CallContext& c)
{
    const QString mode = c.optText("Mode", QStringLiteral("all")).trimmed().toLower();
    if (mode != QLatin1String("all") && mode != QLatin1String("passing"))
        throw Refusal(QStringLiteral("参数[Mode]的值“%1”不在允许的范围内（all,passing）").arg(mode.left(20)));
    const QString dry = c.optText("DryRun", QStringLiteral("0")).trimmed();
    if (dry != QLatin1String("0") && dry != QLatin1String("1"))
        throw Refusal(QStringLiteral("参数[DryRun]的值“%1”不在允许的范围内（0,1）").arg(dry.left(20)));
    const bool dryRun = dry == QLatin1String("1");

    const pugi::xml_node doc = c.root;
    // What is stored is read once per account set below, only the rules with a summary of this document: nothing may
    // be added to the sets meanwhile.
    // (The summaries as the document holds them in UTF-8, which it does while the call lasts.)
    QHash<int, QSet<QByteArray>> summaries;
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
        if (n.type() != pugi::node_element || qstricmp(n.name(), "Row") != 0)
            continue;
        c.root = n;
        qint64 z = 0;
        if (const pugi::xml_attribute fund = c.findAttr("FundID"); fund && attributeInteger(fund, z)) {
            const pugi::xml_attribute summary = c.findAttr("vc_zy");
            summaries[int(z)].insert(
                summary ? QByteArray::fromRawData(summary.value(), qsizetype(std::strlen(summary.value())))
                        : QByteArray());
        }
    }
    c.root = doc;
    QList<int> books = summaries.keys();
    std::sort(books.begin(), books.end());
    for (int z : books) {
        if (!dryRun)
            c.lockBook(z);
        c.expectSummaries(z, summaries[z]);
    }
    QList<RowOutcome> rows;
    QMultiHash<size_t, qsizetype> seen; // rules passed earlier in this document, by their settings
    const auto passedEarlier = [&](const Rule& r, size_t hash) {
        for (auto it = seen.constFind(hash); it != seen.cend() && it.key() == hash; ++it) {
            if (CallContext::sameSettings(rows[*it].rule, r))
                return true;
        }
        return false;
    };
    int failures = 0;
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
        if (n.type() != pugi::node_element)
            continue;
        if (qstricmp(n.name(), "Row") != 0)
            throw Refusal(
                QStringLiteral("导入文档中只能有<Row>元素，不能有<%1>").arg(QString::fromUtf8(n.name()).left(40)));
        if (rows.size() >= kMaxRows)
            throw Refusal(QStringLiteral("一次导入不能超过%1行").arg(kMaxRows));
        RowOutcome o;
        c.root = n;
        o.row = rows.size() + 1;
        if (const pugi::xml_attribute no = c.findAttr("No"); no && !attributeInteger(no, o.row))
            throw Refusal(
                QStringLiteral("第%1个<Row>的行号“%2”不是整数").arg(rows.size() + 1).arg(c.text("No").left(20)));
        try {
            qint64 z = 0;
            if (const pugi::xml_attribute fund = c.findAttr("FundID");
                fund && attributeInteger(fund, z) && c.bookExists(int(z)) && (c.grantOf(int(z)) & 1) == 0) {
                o.ztbh = int(z);
                o.status = QStringLiteral("noright");
                o.reason = c.grantOf(int(z)) < 0
                               ? QStringLiteral("用户[%1]无权访问账套[%2]").arg(c.user, c.bookCaption(int(z)))
                               : QStringLiteral("用户[%1]没有账套[%2]的修改权限").arg(c.user, c.bookCaption(int(z)));
            } else {
                c.validateRule(o.rule);
                o.ztbh = o.rule.ztbh;
                const size_t hash = CallContext::sameSettingsHash(o.rule);
                const bool earlier = passedEarlier(o.rule, hash);
                if (earlier || (c.mayHoldSameRule(o.rule, o.ztbh) && c.hasSameRule(o.rule, o.ztbh))) {
                    o.status = QStringLiteral("duplicate");
                    o.reason = earlier ? QStringLiteral("与前面的行相同")
                                       : QStringLiteral("账套[%1]已有相同的结转设置").arg(c.bookCaption(o.ztbh));
                } else {
                    seen.insert(hash, rows.size());
                    o.status = QStringLiteral("ready");
                }
            }
        } catch (const DbConflict&) {
            throw; // the whole call runs again
        } catch (const Refusal& why) {
            o.status = QStringLiteral("failed");
            o.reason = why.text();
        }
        if (o.status != QLatin1String("ready"))
            ++failures;
        rows.append(std::move(o));
    }
    c.root = doc;
    if (rows.isEmpty())
        throw Refusal(QStringLiteral("导入文档中没有<Row>元素"));

    int added = 0;
    if (!dryRun && (mode == QLatin1String("passing") || failures == 0)) {
        // All rows at once, each with its history row, in the call's transaction.
        QList<Rule> ready;
        ready.reserve(rows.size() - failures);
        for (RowOutcome& o : rows) {
            if (o.status == QLatin1String("ready"))
                ready.append(std::move(o.rule));
        }
        c.insertRules(ready);
        recordHistoryOfAdded(c, historyop::kAdd, ready);
        for (RowOutcome& o : rows) {
            if (o.status != QLatin1String("ready"))
                continue;
            o.id = ready[added].id;
            o.status = QStringLiteral("added");
            ++added;
        }
    }

    RowsetWriter w;
    using T = RowsetWriter::Type;
    w.addField(QStringLiteral("l_row"), T::Int);
    w.addField(QStringLiteral("l_ztbh"), T::Int);
    w.addField(QStringLiteral("vc_status"), T::Text, 16);
    w.addField(QStringLiteral("vc_reason"), T::Text, 400);
    w.addField(QStringLiteral("l_bh"), T::Int);
    for (const RowOutcome& o : rows) {
        w.beginRow();
        w.setInt(o.row);
        w.setInt(o.ztbh);
        w.setText(o.status);
        w.setText(o.reason);
        w.setInt(o.id);
        w.endRow();
    }
    c.data = w.finish();
    return added;
}

} // namespace

void addImportHandlers(Registry& r)
{
    r.add(QStringLiteral("QSKJZ_Item_Import"), itemImport, Access::WriteUnlessDryRun);
}

} // namespace cfserver
