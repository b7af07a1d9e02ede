// Adding many rules in one call (an import from a workbook): every row through the checks of the
// add, rights per account set, duplicates reported and not added; all or nothing, or the passing
// rows only, in the call's one transaction.
#include "CallContext.h"
#include "Handlers.h"
#include "History.h"
#include "RowSource.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <array>
#include <optional>

namespace cfserver {

namespace {

constexpr int kMaxRows = 50'000;

struct RowOutcome {
    qint64 row = 0;
    int ztbh = 0;
    QString status; // ready, added, failed, duplicate, noright
    QString reason;
    Rule rule;
    qint64 id = 0;
};

// The texts among the settings hasSameRule compares, in the order of the stored rules' query below.
constexpr int kSettingTexts = 10;

// The settings hasSameRule compares within one account set, hashed from their UTF-8, so that stored rules are hashed
// as they are read, without a text made per value. Equal settings hash alike.
size_t settingsHash(qint64 ywlb, qint64 ts, const std::array<QByteArrayView, kSettingTexts>& texts)
{
    size_t h = qHashMulti(0, ywlb, ts);
    for (const QByteArrayView t : texts)
        h = qHashMulti(h, t);
    return h;
}

size_t settingsHash(const Rule& r)
{
    const QByteArray texts[kSettingTexts] = {r.jzlx.toUtf8(), r.jzzq.toUtf8(),  r.rqlx.toUtf8(), r.jyrlx.toUtf8(),
                                             r.kmms.toUtf8(), r.dykm.toUtf8(),  r.jfkm.toUtf8(), r.dfkm.toUtf8(),
                                             r.zy.toUtf8(),   r.yezfbz.toUtf8()};
    std::array<QByteArrayView, kSettingTexts> views;
    for (int i = 0; i < kSettingTexts; ++i)
        views[size_t(i)] = texts[i];
    return settingsHash(r.ywlb, r.ts, views);
}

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
    if (!dryRun) {
        // What is stored is read once per account set below: nothing may be added to the sets meanwhile.
        QList<int> books;
        for (pugi::xml_node n = doc.child("Row"); n; n = n.next_sibling("Row")) {
            c.root = n;
            qint64 z = 0;
            if (c.hasAttr("FundID") && parseStrictInt(c.text("FundID"), z) && !books.contains(int(z)))
                books.append(int(z));
        }
        c.root = doc;
        std::sort(books.begin(), books.end());
        for (int z : books)
            c.lockBook(z);
    }
    QList<RowOutcome> rows;
    QSet<CallContext::SameRuleKey> seen; // rules passed earlier in this document
    // The rules an account set holds, read once as hashes of their settings: only a row whose hash is among them is
    // asked about with the copy's own query (which decides, also where a stored value is Null).
    QHash<int, QSet<size_t>> stored;
    std::optional<RowSource> storedRules; // prepared once for all the sets
    auto storedKeys = [&](int z) -> const QSet<size_t>& {
        auto it = stored.find(z);
        if (it == stored.end()) {
            it = stored.insert(z, {});
            if (!storedRules)
                storedRules.emplace(c.db, "SELECT l_ywlb, l_ts, vc_jzlx, vc_jzzq, l_rqlx, vc_jyrlx, l_kmms, vc_dykm, "
                                          "vc_jfkm, vc_dfkm, vc_zy, l_yezfbz FROM cf_rule WHERE l_ztbh = ?");
            storedRules->exec({z});
            while (storedRules->next()) {
                std::array<QByteArrayView, kSettingTexts> texts;
                for (int i = 0; i < kSettingTexts; ++i)
                    texts[size_t(i)] = storedRules->text(i + 2);
                it->insert(settingsHash(storedRules->integer(0), storedRules->integer(1), texts));
            }
        }
        return *it;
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
        if (c.hasAttr("No") && !parseStrictInt(c.text("No"), o.row))
            throw Refusal(
                QStringLiteral("第%1个<Row>的行号“%2”不是整数").arg(rows.size() + 1).arg(c.text("No").left(20)));
        try {
            qint64 z = 0;
            if (c.hasAttr("FundID") && parseStrictInt(c.text("FundID"), z) && c.bookExists(int(z)) &&
                (c.grantOf(int(z)) & 1) == 0) {
                o.ztbh = int(z);
                o.status = QStringLiteral("noright");
                o.reason = c.grantOf(int(z)) < 0
                               ? QStringLiteral("用户[%1]无权访问账套[%2]").arg(c.user, c.bookCaption(int(z)))
                               : QStringLiteral("用户[%1]没有账套[%2]的修改权限").arg(c.user, c.bookCaption(int(z)));
            } else {
                c.validateRule(o.rule);
                o.ztbh = o.rule.ztbh;
                const CallContext::SameRuleKey key = CallContext::sameRuleKey(o.rule, o.ztbh);
                if (seen.contains(key) ||
                    (storedKeys(o.ztbh).contains(settingsHash(o.rule)) && c.hasSameRule(o.rule, o.ztbh))) {
                    o.status = QStringLiteral("duplicate");
                    o.reason = seen.contains(key)
                                   ? QStringLiteral("与前面的行相同")
                                   : QStringLiteral("账套[%1]已有相同的结转设置").arg(c.bookCaption(o.ztbh));
                } else {
                    seen.insert(key);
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
        for (const RowOutcome& o : rows) {
            if (o.status == QLatin1String("ready"))
                ready.append(o.rule);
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
