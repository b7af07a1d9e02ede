#include "History.h"

#include <QDate>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

namespace cfserver {

namespace {

QString now()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

void insertRow(Database& db, const QString& login, const QString& op, int ztbh, qint64 id, qint64 sourceId,
               int sourceZtbh, const QString& before, const QString& after)
{
    // An empty side is stored as empty text, not as Null.
    const QString none = QStringLiteral("");
    const QVariantList values = {now(),
                                 login,
                                 op,
                                 ztbh,
                                 id,
                                 sourceId,
                                 sourceZtbh,
                                 before.isNull() ? none : before,
                                 after.isNull() ? none : after};
    const QString sql = QStringLiteral("INSERT INTO cf_history (l_id, d_time, vc_login, vc_op, l_ztbh, l_bh, l_source, "
                                       "l_source_ztbh, vc_before, vc_after) VALUES (%1, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    const QString idSql = db.nextIdSql(QStringLiteral("history"));
    if (idSql.isEmpty())
        db.exec(sql.arg(QStringLiteral("?")), QVariantList{db.nextId(QStringLiteral("history"))} + values);
    else
        db.exec(sql.arg(idSql), values);
}

} // namespace

QString ruleSnapshot(CallContext& c, const Rule& r)
{
    QJsonObject o;
    o.insert(QStringLiteral("l_bh"), r.id);
    o.insert(QStringLiteral("l_ztbh"), r.ztbh);
    o.insert(QStringLiteral("l_ywlb"), r.ywlb);
    o.insert(QStringLiteral("vc_jzlx"), r.jzlx);
    o.insert(QStringLiteral("vc_jzzq"), r.jzzq);
    o.insert(QStringLiteral("l_ts"), r.ts);
    o.insert(QStringLiteral("l_rqlx"), r.rqlx);
    o.insert(QStringLiteral("vc_jyrlx"), r.jyrlx);
    o.insert(QStringLiteral("l_kmms"), r.kmms);
    const std::pair<const char*, const QString*> subjects[] = {
        {"vc_dykm", &r.dykm}, {"vc_jfkm", &r.jfkm}, {"vc_dfkm", &r.dfkm}};
    for (const auto& [field, code] : subjects) {
        const QString name = QLatin1String(field);
        o.insert(name, *code);
        // The caption as the list showed it then: a subject renamed or removed later keeps its old name here.
        const Subject s = c.subject(r.ztbh, *code);
        o.insert(name + QStringLiteral("mc"), subjectCaption(*code, s.found ? QVariant(s.name) : QVariant()));
    }
    o.insert(QStringLiteral("vc_zy"), r.zy);
    o.insert(QStringLiteral("l_yezfbz"), r.yezfbz);
    o.insert(QStringLiteral("vc_llr"), r.llr);
    o.insert(QStringLiteral("d_modified"), r.modified);
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

bool ruleFromSnapshot(const QString& json, Rule& r)
{
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
    if (!doc.isObject())
        return false;
    const QJsonObject o = doc.object();
    auto text = [&](const char* name) { return o.value(QLatin1String(name)).toString(); };
    auto number = [&](const char* name) { return o.value(QLatin1String(name)).toInteger(); };
    r = Rule();
    r.id = number("l_bh");
    r.ztbh = int(number("l_ztbh"));
    r.ywlb = int(number("l_ywlb"));
    r.jzlx = text("vc_jzlx");
    r.jzzq = text("vc_jzzq");
    r.ts = int(number("l_ts"));
    r.rqlx = text("l_rqlx");
    r.jyrlx = text("vc_jyrlx");
    r.kmms = text("l_kmms");
    r.dykm = text("vc_dykm");
    r.jfkm = text("vc_jfkm");
    r.dfkm = text("vc_dfkm");
    r.zy = text("vc_zy");
    r.yezfbz = text("l_yezfbz");
    r.llr = text("vc_llr");
    r.modified = text("d_modified");
    return r.id > 0 && r.ztbh > 0;
}

void recordHistory(CallContext& c, const QString& op, const Rule* before, qint64 afterId, qint64 sourceId,
                   int sourceZtbh)
{
    Rule after;
    if (afterId > 0 && !c.loadRule(afterId, after))
        throw Refusal(QStringLiteral("清算款结转记录[%1]不存在").arg(afterId));
    recordHistoryOf(c, op, before, afterId > 0 ? &after : nullptr, sourceId, sourceZtbh);
}

void recordHistoryOf(CallContext& c, const QString& op, const Rule* before, const Rule* after, qint64 sourceId,
                     int sourceZtbh)
{
    const Rule& subject = after ? *after : *before;
    insertRow(c.db, c.user, op, subject.ztbh, subject.id, sourceId, sourceZtbh,
              before ? ruleSnapshot(c, *before) : QString(), after ? ruleSnapshot(c, *after) : QString());
}

void recordChange(Database& db, const QString& login, const QString& op, int ztbh, const QString& before,
                  const QString& after)
{
    insertRow(db, login, op, ztbh, 0, 0, 0, before, after);
}

int pruneHistoryIn(Database& db, const QString& user, const QString& beforeDate, QString* error)
{
    const QDate date = QDate::fromString(beforeDate, QStringLiteral("yyyy-MM-dd"));
    if (!date.isValid()) {
        if (error)
            *error = QStringLiteral("日期“%1”不正确，应为 yyyy-MM-dd").arg(beforeDate.left(40));
        return -1;
    }
    try {
        db.checkWritable();
        db.begin();
        const QVariant su = db.scalar(QStringLiteral("SELECT l_super FROM cf_user WHERE vc_login = ?"), {user});
        if (!su.isValid())
            throw Refusal(QStringLiteral("用户[%1]不存在").arg(user.left(32)));
        if (su.toInt() == 0)
            throw Refusal(QStringLiteral("用户[%1]不是系统管理员，不能清理修改历史").arg(user.left(32)));
        const QString bound = date.toString(QStringLiteral("yyyy-MM-dd"));
        // Counted by the delete itself: a count before it could differ from what it removes.
        const int removed = db.execCount(QStringLiteral("DELETE FROM cf_history WHERE d_time < ?"), {bound});
        QJsonObject what;
        what.insert(QStringLiteral("before"), bound);
        what.insert(QStringLiteral("removed"), removed);
        insertRow(db, user, historyop::kPrune, 0, 0, 0, 0, QString(),
                  QString::fromUtf8(QJsonDocument(what).toJson(QJsonDocument::Compact)));
        db.commit();
        return removed;
    } catch (const Refusal& r) {
        db.rollback();
        if (error)
            *error = r.text();
        return -1;
    }
}

} // namespace cfserver
