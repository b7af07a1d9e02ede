/*
 * Turns rules and other changes into cf_history rows, reads a stored rule back, and deletes old
 * rows. Single changes pass through insertRow, which queues one INSERT; rules added together go
 * through recordHistoryOfAdded, which takes all ids at once and fills one batch. Both get the rule
 * text from appendRuleSnapshot, and ruleFromSnapshot parses that text again, so the key names in
 * the two must agree. The recording functions write into the transaction their caller has open;
 * pruneHistoryIn alone begins and ends its own.
 */
#include "History.h"

#include <QDate>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <charconv>

namespace cfserver {

namespace {

QString now()
{
    return localNow(false);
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
    // %1 is the place of the id. If nextIdSql gives an expression, it goes into the text and nine
    // values are bound; if it gives nothing, a tenth "?" goes there and an id fetched beforehand
    // is put in front of the values.
    const QString sql = QStringLiteral("INSERT INTO cf_history (l_id, d_time, vc_login, vc_op, l_ztbh, l_bh, l_source, "
                                       "l_source_ztbh, vc_before, vc_after) VALUES (%1, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    const QString idSql = db.nextIdSql(QStringLiteral("history"));
    // Nothing reads its answer: on PostgreSQL it goes with the call's next statement or its commit.
    if (idSql.isEmpty())
        db.execLater(sql.arg(QStringLiteral("?")), QVariantList{db.nextId(QStringLiteral("history"))} + values);
    else
        db.execLater(sql.arg(idSql), values);
}

// A JSON string as Qt's compact writer gives it (as UTF-8): quote, backslash and control characters escaped, a lone
// surrogate as \u, anything else as it is. Written in one pass into room taken once.
void appendJsonText(QByteArray& out, QStringView text)
{
    static const char hex[] = "0123456789abcdef";
    const qsizetype n = text.size();
    uchar* p = appendRoom(out, 6 * n);
    const char16_t* u = text.utf16();
    const auto escaped = [&](char16_t c) {
        *p++ = '\\';
        *p++ = 'u';
        for (int shift = 12; shift >= 0; shift -= 4)
            *p++ = uchar(hex[(c >> shift) & 0xf]);
    };
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = u[i];
        if (c >= 0x20 && c < 0x80 && c != u'"' && c != u'\\') {
            *p++ = uchar(c);
        } else if (c == u'"' || c == u'\\') {
            *p++ = '\\';
            *p++ = uchar(c);
        } else if (c < 0x20) {
            const char* shortForm = c == 0x8   ? "b"
                                    : c == 0xc ? "f"
                                    : c == 0xa ? "n"
                                    : c == 0xd ? "r"
                                    : c == 0x9 ? "t"
                                               : nullptr;
            if (shortForm) {
                *p++ = '\\';
                *p++ = uchar(*shortForm);
            } else {
                escaped(c);
            }
        } else if (QChar::isSurrogate(c) &&
                   !(QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(u[i + 1]))) {
            escaped(c); // a lone surrogate
        } else {
            // Characters from 0x80 up and the first half of a complete surrogate pair come here.
            // The second half must not come round again, or it would be written as a lone
            // surrogate.
            p = putUtf8(p, u, i, n);
        }
    }
    // Cuts off the room not used: "ab" took 12 bytes and keeps 2.
    out.resize(reinterpret_cast<char*>(p) - out.constData());
}

} // namespace

void appendJsonString(QByteArray& out, QStringView text)
{
    out += '"';
    appendJsonText(out, text);
    out += '"';
}

void appendRuleSnapshot(QByteArray& out, CallContext& c, const Rule& r)
{
    // Written by hand (an import writes thousands): the keys in the order Qt's JSON writer sorts them, so that
    // snapshots keep the form that stored ones have.
    const auto text = [&](QByteArrayView key, const QString& value) {
        // The key goes out unescaped and brings its own punctuation: the first one the opening
        // brace, the later ones a comma, and all of them the quotes and the colon.
        out += key;
        appendJsonString(out, value);
    };
    const auto number = [&](QByteArrayView key, qint64 value) {
        out += key;
        // The longest qint64 has 20 characters with its sign, so to_chars cannot run out of room
        // here. It writes no closing zero, hence the length from written.ptr.
        char digits[24];
        const auto written = std::to_chars(digits, digits + sizeof digits, value);
        out.append(digits, written.ptr - digits);
    };
    // The caption as the list showed it then ("code name", see subjectCaption): a subject renamed or removed later
    // keeps its old name here.
    const auto subject = [&](QByteArrayView key, QByteArrayView captionKey, const QString& code) {
        text(key, code);
        Subject looked;
        // A subject the call already knows is used in place; otherwise it is looked up into
        // looked, which is declared outside the branch so that s still points at something
        // afterwards.
        const Subject* s = c.knownSubject(r.ztbh, code);
        if (!s) {
            looked = c.subject(r.ztbh, code);
            s = &looked;
        }
        // The caption is put together inside one pair of quotes, so its parts go through
        // appendJsonText, not appendJsonString. Code 1002 with the name Bank gives "1002 Bank"; a
        // subject not found or without a name gives "1002".
        out += captionKey;
        out += '"';
        appendJsonText(out, code);
        if (s->found && !s->name.isEmpty()) {
            out += ' ';
            appendJsonText(out, s->name);
        }
        out += '"';
    };
    // A new field needs its sorted place here (vc_dfkm, vc_dfkmmc, vc_dykm) and a line in
    // ruleFromSnapshot, or it is lost when the snapshot is read back.
    text("{\"d_modified\":", r.modified);
    number(",\"l_bh\":", r.id);
    text(",\"l_kmms\":", r.kmms);
    text(",\"l_rqlx\":", r.rqlx);
    number(",\"l_ts\":", r.ts);
    text(",\"l_yezfbz\":", r.yezfbz);
    number(",\"l_ywlb\":", r.ywlb);
    number(",\"l_ztbh\":", r.ztbh);
    subject(",\"vc_dfkm\":", ",\"vc_dfkmmc\":", r.dfkm);
    subject(",\"vc_dykm\":", ",\"vc_dykmmc\":", r.dykm);
    subject(",\"vc_jfkm\":", ",\"vc_jfkmmc\":", r.jfkm);
    text(",\"vc_jyrlx\":", r.jyrlx);
    text(",\"vc_jzlx\":", r.jzlx);
    text(",\"vc_jzzq\":", r.jzzq);
    text(",\"vc_llr\":", r.llr);
    text(",\"vc_zy\":", r.zy);
    out += '}';
}

QString ruleSnapshot(CallContext& c, const Rule& r)
{
    QByteArray out;
    out.reserve(512);
    appendRuleSnapshot(out, c, r);
    return QString::fromUtf8(out);
}

// Leaves r alone if the text is no JSON object, but has already overwritten it when the last check
// fails. A missing key reads as empty text or 0, and the captions are not read at all.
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
    // An object without a usable id and account set is no rule: "{}" parses, yet gives 0 for both
    // and so false.
    return r.id > 0 && r.ztbh > 0;
}

// Call it after the rule has been written, since the after side is read from the database here.
// With afterId 0, before must be given.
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
    // At least one side must be given. The row is filed under the after side when there is one, so
    // a restored rule's row carries its new id and the old id stands in sourceId.
    const Rule& subject = after ? *after : *before;
    insertRow(c.db, c.user, op, subject.ztbh, subject.id, sourceId, sourceZtbh,
              before ? ruleSnapshot(c, *before) : QString(), after ? ruleSnapshot(c, *after) : QString());
}

void recordHistoryOfAdded(CallContext& c, const QString& op, const QList<Rule>& added)
{
    if (added.isEmpty())
        return;
    // One id for each rule, matched by position: ids[i] belongs to added[i].
    const QList<qint64> ids = c.db.newIds(QStringLiteral("history"), added.size());
    static const QStringList columns = {QStringLiteral("l_id"),      QStringLiteral("d_time"),
                                        QStringLiteral("vc_login"),  QStringLiteral("vc_op"),
                                        QStringLiteral("l_ztbh"),    QStringLiteral("l_bh"),
                                        QStringLiteral("l_source"),  QStringLiteral("l_source_ztbh"),
                                        QStringLiteral("vc_before"), QStringLiteral("vc_after")};
    // Converted once, so all rows of the batch also carry the same time.
    QByteArray time, login, operation;
    appendUtf8(time, now());
    appendUtf8(login, c.user);
    appendUtf8(operation, op);
    InsertRows rows(int(columns.size()));
    rows.reserve(added.size(), added.size() * 600);
    for (qsizetype i = 0; i < added.size(); ++i) {
        const Rule& r = added[i];
        // The ten values must follow the order of columns, because rows is told only how many
        // there are. Source and before stay 0 and empty, as the rules are new.
        rows.addInteger(ids[i]);
        rows.addUtf8(time);
        rows.addUtf8(login);
        rows.addUtf8(operation);
        rows.addInteger(r.ztbh);
        rows.addInteger(r.id);
        rows.addInteger(0);
        rows.addInteger(0);
        rows.addUtf8("");
        // The snapshot is written straight into the row's text, without a string in between;
        // nothing else may be added to rows until endText.
        appendRuleSnapshot(rows.beginText(), c, r);
        rows.endText();
    }
    c.db.insertRows(QStringLiteral("cf_history"), columns, rows);
}

void recordChange(Database& db, const QString& login, const QString& op, int ztbh, const QString& before,
                  const QString& after)
{
    // The rule id and both source values are 0, which no rule's row has as its id, since a rule's
    // id is above 0 in any snapshot that can be read back.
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
        // Read inside the transaction that deletes. An invalid result means there is no such user,
        // which is told apart from a user whose l_super is 0.
        const QVariant su = db.scalar(QStringLiteral("SELECT l_super FROM cf_user WHERE vc_login = ?"), {user});
        if (!su.isValid())
            throw Refusal(QStringLiteral("用户[%1]不存在").arg(user.left(32)));
        if (su.toInt() == 0)
            throw Refusal(QStringLiteral("用户[%1]不是系统管理员，不能清理修改历史").arg(user.left(32)));
        // The given day itself is kept: with the first of a month as the bound, the last evening
        // of the month before goes and midnight on the first stays.
        const QString bound = date.toString(QStringLiteral("yyyy-MM-dd"));
        // Counted by the delete itself: a count before it could differ from what it removes.
        const int removed = db.execCount(QStringLiteral("DELETE FROM cf_history WHERE d_time < ?"), {bound});
        // Recorded after the delete, so that a bound later than today cannot remove this row too.
        // It is written even when nothing was removed.
        QJsonObject what;
        what.insert(QStringLiteral("before"), bound);
        what.insert(QStringLiteral("removed"), removed);
        insertRow(db, user, historyop::kPrune, 0, 0, 0, 0, QString(),
                  QString::fromUtf8(QJsonDocument(what).toJson(QJsonDocument::Compact)));
        db.commit();
        return removed;
    } catch (const Refusal& r) {
        // A refusal undoes everything and gives -1, since 0 is a valid count.
        db.rollback();
        if (error)
            *error = r.text();
        return -1;
    }
}

} // namespace cfserver
