#pragma once
// What one business-method call sees: the database inside the call's transaction, the signed-in user,
// the parameter document, and the checks every area shares (rights, account sets, rules, subjects).
#include "Database.h"
#include "RowsetWriter.h"
#include "Rule.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <array>
#include <memory>
#include <pugixml.hpp>

namespace cfserver {

class RowSource;

// Optional minus sign and at most nine digits, nothing else.
bool parseStrictInt(const QString& text, qint64& value);

struct CallContext {
    explicit CallContext(Database& database) : db(database) {}

    Database& db;
    QString user;
    bool super = false;
    pugi::xml_node root;
    QByteArray data;                // rowset XML (UTF-8) answered by reading methods
    const DataSink* sink = nullptr; // long answers may hand their first pieces here as they go
    // The caller takes rows as values: a list that can answer so writes its rows here, and no data.
    RowSink* rows = nullptr;

    // --- parameters (names are found ignoring case); text() and integer() refuse a missing one
    pugi::xml_attribute findAttr(const char* name) const;
    bool hasAttr(const char* name) const { return bool(findAttr(name)); }
    QString text(const char* name) const;
    QString optText(const char* name, const QString& def = {}) const;
    qint64 integer(const char* name) const;
    // A comma list of integers ("3,3,5"); refuses a missing parameter or an entry that is no integer.
    QList<qint64> integerList(const char* name) const;
    // The database server's clock, yyyy-MM-ddTHH:mm:ss.
    QString serverNow();

    // --- account sets and rights
    // Kept for the call, as the subjects below: no business method adds or removes account sets.
    bool bookExists(int ztbh);
    QString bookCaption(int ztbh);
    // -1 when the user may not see the account set.
    int grantOf(int ztbh);
    int visibleBook(const QString& codeText, const char* what = "FundID");
    // The account-set code of a parameter, refused as visibleBook() refuses it.
    static int bookCode(const QString& codeText, const char* what = "FundID");
    // What a statement of the caller found of account set ztbh (whether it exists, the user's grant, -1 for none),
    // kept for the call and refused as visibleBook() refuses it.
    void bookFound(int ztbh, bool found, int grant);
    void requireGrant(int ztbh, int bit);
    // Comma list of account-set codes; empty entries are skipped.
    // The entries of a comma list; more than the limit are refused before any is looked at.
    static QStringList listEntries(const QString& listText, const char* what);
    QList<int> bookList(const QString& listText, const char* what);
    // Every account set the user may see, ascending.
    QList<int> visibleBooks();
    // Writers that check the rules an account set already holds (duplicates, restored rules) before adding to it
    // take its lock first, ascending when they take several.
    void lockBook(int ztbh);

    // --- rules and subjects (Rule.cpp)
    // forUpdate: the row stays locked against other writers until the call ends (it is read as last committed).
    bool loadRule(qint64 id, Rule& r, bool forUpdate = false);
    // Rule id of the account set named by codeText, checked as visibleBook() checks it, with the names of its
    // corresponding, debit and credit subjects (null where the chart lacks one): one statement for a reader of one
    // rule that is there. False when the account set holds no such rule.
    bool loadRuleOfBook(const QString& codeText, qint64 id, Rule& r, QVariant (&names)[3]);
    // The rule named by FundID and ItemID.
    Rule sourceRule();
    // The rules named by the parallel lists FundID and ItemID, each in an account set the user may
    // see, each once.
    QList<Rule> listedRules();
    // Kept for the call: no business method changes subjects, their offers or the dictionaries.
    Subject subject(int ztbh, const QString& code);
    // The subject when it was looked up before in the call, else null; valid until the next look-up.
    const Subject* knownSubject(int ztbh, const QString& code) const;
    // Looks the subjects up in one statement, for the subject() calls that follow.
    void prefetchSubjects(int ztbh, const QStringList& codes);
    bool offered(int ztbh, int ywlb, const QString& code, int box);
    bool inDictionary(const QString& dictionary, const QString& code);
    // Reads a rule from the parameters (account set, rights, number formats) and checks it with checkRule.
    void validateRule(Rule& r);
    // Every rule the rule editor's OK enforces, for the rule stored into account set ztbh (its own, or the
    // target of a copy), with the editor's messages where it has them: codes in range, days 0 to 20, the trading-day
    // type that goes with the date type, subjects that exist and are offered for their boxes, a summary, bottom-level
    // subjects in mode 1, the subject the corresponding one binds in modes 2 and 3 (by its direction), and a balance
    // condition that the corresponding subject offers. Every write of a rule passes it.
    void checkRule(const Rule& r, int ztbh);
    // The new rule's id; *stored receives the rule as written (id, user, stamp).
    qint64 insertRule(Rule r, Rule* stored = nullptr);
    // Adds new rules at once (an import): each receives its id, user and stamp as written.
    void insertRules(QList<Rule>& rules);
    static QStringList ruleSubjects(const Rule& r);

    // --- checks before copying a rule into a target (the copy checks and the pre-check share them; Rule.cpp)
    QStringList missingSubjects(const Rule& r, int target);
    QList<LeafMismatch> leafMismatches(const Rule& r, int target);
    // Whether target holds a rule alike in every setting (sameRuleKey compares the same fields).
    bool hasSameRule(const Rule& r, int target);
    // False when target surely holds no rule alike: the settings that tell its rules apart most are read once per
    // call, as hashes. For calls that check all before they write (an import, the pre-check); hasSameRule decides a
    // true answer.
    bool mayHoldSameRule(const Rule& r, int target);
    // The summaries (UTF-8) of every rule the call will ask mayHoldSameRule about for target (an import knows them
    // from its document): only stored rules with one of them are read. A rule of another summary is answered true.
    void expectSummaries(int target, const QSet<QByteArray>& summaries);
    // Whether two rules are alike in every setting hasSameRule compares (the account set included), and a hash of
    // those settings that is equal for such rules.
    static bool sameSettings(const Rule& a, const Rule& b);
    static size_t sameSettingsHash(const Rule& r);

private:
    void requireVisible(int ztbh);
    // What validateRule() will ask about a rule of these parameters (as given, codes trimmed), asked in one statement.
    void prefetchRuleChecks(const QString& fund, const QString& category, const QString& jyrlx,
                            const std::array<QString, 3>& codes);
    // Keys of the lookups kept for the call, made without building a text (an import asks thousands).
    struct LookupKey {
        enum Kind { Book, Offer, Dictionary, Subject } kind = Book;
        int ztbh = 0, ywlb = 0, box = 0;
        QString dictionary, code;
        bool operator==(const LookupKey&) const = default;
        friend size_t qHash(const LookupKey& k, size_t seed = 0) noexcept
        {
            return qHashMulti(seed, int(k.kind), k.ztbh, k.ywlb, k.box, k.dictionary, k.code);
        }
    };
    static LookupKey bookKey(int ztbh);
    static LookupKey offerKey(int ztbh, int ywlb, int box, const QString& code);
    static LookupKey dictKey(const QString& dictionary, const QString& code);
    static LookupKey subjectKey(int ztbh, const QString& code);
    // The arguments of prefetchRuleChecks() whose answers are all kept: most rows of an import repeat them.
    struct RuleCheckArguments {
        int ztbh = 0, ywlb = 0;
        QString jyrlx;
        std::array<QString, 3> codes;
        bool operator==(const RuleCheckArguments&) const = default;
        friend size_t qHash(const RuleCheckArguments& k, size_t seed = 0) noexcept
        {
            return qHashMulti(seed, k.ztbh, k.ywlb, k.jyrlx, k.codes[0], k.codes[1], k.codes[2]);
        }
    };
    QSet<RuleCheckArguments> m_ruleChecksKnown;
    QMultiHash<size_t, std::pair<int, Rule>> m_passedChecks; // checkRule()'s, by a hash of their settings
    // Short parameter values read by validateRule(), one text per spelling: an import's rows repeat most of them.
    QHash<QByteArray, QString> m_shortValues;
    QHash<LookupKey, Subject> m_subjects;
    QHash<LookupKey, bool> m_found;            // account sets, offers and dictionary entries looked up
    QHash<int, int> m_grants;                  // the user's grant per account set, -1 for none
    QHash<int, QSet<size_t>> m_storedSettings; // per account set, for mayHoldSameRule
    std::shared_ptr<RowSource> m_ruleChecks;   // prefetchRuleChecks()'s statement on SQLite, prepared once per call
    std::shared_ptr<RowSource> m_storedRules;  // its statement, prepared once per call
    QHash<int, QSet<QByteArray>> m_expectedSummaries;
    std::shared_ptr<RowSource> m_storedRulesOfSummaries; // the read limited to them
};

} // namespace cfserver
