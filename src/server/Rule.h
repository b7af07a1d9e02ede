#pragma once
// A carry-forward rule as the engine stores it, the subjects it names, and the modification stamps that
// tell concurrent saves apart.
#include "Database.h"

#include <QSqlQuery>
#include <QString>
#include <QVariant>

namespace cfserver {

inline constexpr int kCategory = 3101;

// "code name", or the code alone when the subject has no name.
QString subjectCaption(const QString& code, const QVariant& name);

struct Rule {
    qint64 id = 0;
    int ztbh = 0;
    int ywlb = kCategory;
    QString jzlx, jzzq;
    int ts = 0;
    QString rqlx, jyrlx, kmms, dykm, jfkm, dfkm, zy, yezfbz, llr, modified;
};

// Modification stamps: local time with milliseconds ("yyyy-MM-ddTHH:mm:ss.zzz"), each later than the one it
// replaces, so that two saves within the same millisecond are still told apart.
QString modificationStamp(const QString& previous = {});
// The local time now, "yyyy-MM-ddTHH:mm:ss" or with milliseconds ".zzz" as well.
QString localNow(bool milliseconds);
// Whether a stamp an editor loaded is the stored one (missing milliseconds count as zero).
bool sameStamp(const QString& loaded, const QString& stored);
// "yyyy-MM-dd HH:mm:ss" for messages.
QString stampCaption(const QString& stamp);

extern const char* const kRuleColumns;
Rule ruleFromQuery(const Rows& q);
class RowSource;
// The same from a row of kRuleColumns read as UTF-8 (long lists of rules).
Rule ruleFromRow(const RowSource& row);

struct Subject {
    bool found = false;
    QString name;
    int leaf = 0, kind = 0;
    QString yetj;
};

// A subject whose bottom-level status differs between the rule's account set and a target.
struct LeafMismatch {
    QString code, name;
    bool fromLeaf = false, toLeaf = false;
};

} // namespace cfserver
