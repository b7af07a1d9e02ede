/*
 * Turns filter text into a tree of nodes and tests rows against it, and reads sort lists into
 * keys. The parser works by recursive descent with one token of look-ahead, from OR down through
 * AND and NOT to single comparisons, and stores nodes in the expression's array, linked by index.
 * Literals are converted to their number, date and boolean forms while parsing, so testing a row
 * only has to convert the cell. Inside the parser a failure travels up as -1 with a message set,
 * and the caller gets a null expression and the error text.
 */
#include "cfvariant_p.h"
#include "filterexpr_p.h"
#include <cfdata/cfvariant.h>

#include <QDate>
#include <QTime>

namespace cf {

enum class NodeKind { And, Or, Not, Compare, IsNull, Like };
enum class CmpOp { Eq, Ne, Lt, Gt, Le, Ge };
enum class LitKind { Null, Text, Number, Date, Boolean };

// Which members count depends on kind: And and Or use left and right, Not uses left alone, and the
// other kinds use field with the literal or pattern members.
struct FilterExpr::Node {
    NodeKind kind = NodeKind::Compare;
    // Indexes into m_nodes, not pointers, so they stay valid when the array grows.
    int left = -1, right = -1;
    int field = -1;
    TFieldType fieldType = TFieldType::Unknown;
    bool fieldNumeric = false, fieldDate = false;
    CmpOp op = CmpOp::Eq;
    bool negate = false; // NOT LIKE, IS NOT NULL
    LitKind lit = LitKind::Null;
    QString text;    // literal as written (texts unquoted)
    QString folded;  // case-folded literal text
    NumberValue num; // literal as a number, when it reads as one
    bool numOk = false;
    QDateTime date; // literal as a date-time, when it reads as one
    bool dateOk = false;
    bool boolValue = false;
    bool boolOk = false;
    QStringList pieces; // LIKE: literal pieces between wildcards, folded
    // Whether the first piece must stand at the start of the value and the last one at its end.
    bool anchoredStart = true, anchoredEnd = true;
};

// Defined here, after Node, because creating and destroying the node array needs the complete
// type.
FilterExpr::FilterExpr() = default;
FilterExpr::~FilterExpr() = default;

namespace {

enum class Tok { End, LParen, RParen, Name, Text, Number, Date, Op };

struct Token {
    Tok kind = Tok::End;
    QString text;
    // Counts from 0; messages add 1.
    int pos = 0;
};

// Tries the formats in order and returns the first that fits. A date without a time becomes
// midnight, and a time alone is put on 1899-12-30, the same day valueDate() uses, so that two
// times compare by their clock value. Text that fits nothing gives an invalid date-time.
QDateTime parseDateText(const QString& s)
{
    const QString t = s.trimmed();
    static const char* const formats[] = {"yyyy-MM-ddTHH:mm:ss",
                                          "yyyy-MM-dd HH:mm:ss",
                                          "yyyy-MM-ddTHH:mm:ss.zzz",
                                          "yyyy-MM-dd",
                                          "yyyy/MM/dd",
                                          "yyyy/MM/dd HH:mm:ss",
                                          "yyyyMMdd",
                                          "yyyy-M-d",
                                          "yyyy/M/d"};
    for (const char* f : formats) {
        const QString fmt = QString::fromLatin1(f);
        // Formats with an hour go through QDateTime; the others are read as a plain date.
        if (fmt.contains(QLatin1Char('H'))) {
            QDateTime dt = QDateTime::fromString(t, fmt);
            if (dt.isValid())
                return dt;
        } else {
            QDate d = QDate::fromString(t, fmt);
            if (d.isValid())
                return QDateTime(d, QTime(0, 0));
        }
    }
    QTime tm = QTime::fromString(t, QStringLiteral("HH:mm:ss"));
    if (tm.isValid())
        return QDateTime(QDate(1899, 12, 30), tm);
    return {};
}

// Brings a cell to the same form as a date literal. A date cell of 2024-01-31 therefore equals
// #2024-01-31#, while a date-time cell of 08:00 that day is greater.
QDateTime valueDate(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::QDateTime:
        return v.toDateTime();
    case QMetaType::QDate:
        return QDateTime(v.toDate(), QTime(0, 0));
    case QMetaType::QTime:
        return QDateTime(QDate(1899, 12, 30), v.toTime());
    case QMetaType::QString:
        return parseDateText(v.toString());
    default:
        return {};
    }
}

// Walks the pieces from left to right, each one searched after the end of the one before. Taking
// the earliest hit is enough, since it leaves the most room for the rest. Both sides must already
// be case-folded.
bool likeMatch(const QString& value, const FilterExpr::Node& n)
{
    const QStringList& p = n.pieces;
    if (p.isEmpty())
        return true;
    qsizetype at = 0;
    const qsizetype last = p.size() - 1;
    for (qsizetype i = 0; i <= last; ++i) {
        const QString& piece = p[i];
        if (i == 0 && n.anchoredStart) {
            if (!value.startsWith(piece))
                return false;
            at = piece.size();
            // A single piece bound at both ends means the whole value must equal it.
            if (i == last && n.anchoredEnd)
                return value.size() == piece.size();
            continue;
        }
        if (i == last && n.anchoredEnd) {
            // The last piece must fit into what is left and may not overlap earlier ones: 'ab%ba'
            // does not match "aba", because after "ab" only one character remains.
            return value.size() - at >= piece.size() && value.endsWith(piece);
        }
        const qsizetype found = value.indexOf(piece, at);
        if (found < 0)
            return false;
        at = found + piece.size();
    }
    return true;
}

// Takes a three-way result, below, at or above 0, and answers whether the operator holds: -1 with
// Le gives 1, with Ge 0.
int cmpResult(int c, CmpOp op)
{
    switch (op) {
    case CmpOp::Eq:
        return c == 0;
    case CmpOp::Ne:
        return c != 0;
    case CmpOp::Lt:
        return c < 0;
    case CmpOp::Gt:
        return c > 0;
    case CmpOp::Le:
        return c <= 0;
    case CmpOp::Ge:
        return c >= 0;
    }
    return false;
}

} // namespace

// Holds references to its arguments, so it must not outlive the call that creates it. Each parse
// method starts with m_tok on its first token, leaves it on the first token after what it read,
// and returns the index of the node that stands for it.
class FilterParser {
public:
    FilterParser(const QString& text, const QList<TFieldDef>& fields, const std::function<int(const QString&)>& fi,
                 FilterExpr& out)
        : m_s(text), m_fields(fields), m_fieldIndex(fi), m_out(out)
    {
    }

    // Blank text is an error here, since the end token is not a field name.
    bool run(QString* error)
    {
        if (!next())
            return fail(error);
        const int root = parseOr();
        if (root < 0)
            return fail(error);
        // A complete expression may not be followed by more: "A = 1 B = 2" stops at B with
        // position 7.
        if (m_tok.kind != Tok::End) {
            m_err = QStringLiteral("unexpected \"%1\" at position %2").arg(m_tok.text).arg(m_tok.pos + 1);
            return fail(error);
        }
        m_out.m_root = root;
        return true;
    }

private:
    const QString& m_s;
    const QList<TFieldDef>& m_fields;
    const std::function<int(const QString&)>& m_fieldIndex;
    FilterExpr& m_out;
    qsizetype m_i = 0;
    Token m_tok;
    QString m_err;
    int m_depth = 0;

    bool fail(QString* error)
    {
        if (error)
            *error = QStringLiteral("Bad filter: ") + m_err;
        return false;
    }

    // The dot lets a qualified name such as T.Name read as one token.
    static bool isNameChar(QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'$' || c == u'.'; }

    // Reads one token into m_tok and moves m_i behind it; false means m_err is set. The order of
    // the checks matters: digits are also name characters, so numbers must be tried before names,
    // and a name that begins with a digit has to be written in brackets.
    bool next()
    {
        while (m_i < m_s.size() && m_s[m_i].isSpace())
            ++m_i;
        m_tok = Token{};
        m_tok.pos = static_cast<int>(m_i);
        if (m_i >= m_s.size()) {
            m_tok.kind = Tok::End;
            m_tok.text = QStringLiteral("end of text");
            return true;
        }
        const QChar c = m_s[m_i];
        if (c == u'(' || c == u')') {
            m_tok.kind = c == u'(' ? Tok::LParen : Tok::RParen;
            m_tok.text = c;
            ++m_i;
            return true;
        }
        if (c == u'\'') {
            // Two quotes stand for one; the text ends only at a single quote.
            QString v;
            ++m_i;
            for (;;) {
                if (m_i >= m_s.size()) {
                    m_err = QStringLiteral("unterminated text starting at position %1").arg(m_tok.pos + 1);
                    return false;
                }
                if (m_s[m_i] == u'\'') {
                    // A doubled quote adds one quote and the text goes on: 'O''Neil' gives O'Neil.
                    if (m_i + 1 < m_s.size() && m_s[m_i + 1] == u'\'') {
                        v += u'\'';
                        m_i += 2;
                        continue;
                    }
                    ++m_i;
                    break;
                }
                v += m_s[m_i++];
            }
            m_tok.kind = Tok::Text;
            m_tok.text = v;
            return true;
        }
        if (c == u'#') {
            const qsizetype end = m_s.indexOf(u'#', m_i + 1);
            if (end < 0) {
                m_err = QStringLiteral("unterminated date starting at position %1").arg(m_tok.pos + 1);
                return false;
            }
            m_tok.kind = Tok::Date;
            m_tok.text = m_s.mid(m_i + 1, end - m_i - 1);
            m_i = end + 1;
            return true;
        }
        // Brackets take the characters up to the next ] as they stand, which allows spaces in
        // field names.
        if (c == u'[') {
            const qsizetype end = m_s.indexOf(u']', m_i + 1);
            if (end < 0) {
                m_err = QStringLiteral("unterminated field name starting at position %1").arg(m_tok.pos + 1);
                return false;
            }
            m_tok.kind = Tok::Name;
            m_tok.text = m_s.mid(m_i + 1, end - m_i - 1);
            m_i = end + 1;
            return true;
        }
        if (c == u'<' || c == u'>' || c == u'=' || c == u'!') {
            QString op = c;
            ++m_i;
            if (m_i < m_s.size()) {
                const QChar d = m_s[m_i];
                // Only <>, <=, >= and != take a second character, so "=<" reads as two tokens.
                if ((c == u'<' && (d == u'>' || d == u'=')) || (c == u'>' && d == u'=') || (c == u'!' && d == u'=')) {
                    op += d;
                    ++m_i;
                }
            }
            if (op == QLatin1String("!")) {
                m_err = QStringLiteral("unexpected \"!\" at position %1").arg(m_tok.pos + 1);
                return false;
            }
            m_tok.kind = Tok::Op;
            m_tok.text = op;
            return true;
        }
        // A sign or dot starts a number only when a digit or dot follows. Further on, a sign is
        // taken only right after e or E, so "1.5e-3" is one token and "5-3" is two.
        if (c.isDigit() || ((c == u'-' || c == u'+' || c == u'.') && m_i + 1 < m_s.size() &&
                            (m_s[m_i + 1].isDigit() || m_s[m_i + 1] == u'.'))) {
            qsizetype j = m_i + 1;
            while (j < m_s.size() &&
                   (m_s[j].isDigit() || m_s[j] == u'.' || m_s[j] == u'e' || m_s[j] == u'E' ||
                    ((m_s[j] == u'-' || m_s[j] == u'+') && (m_s[j - 1] == u'e' || m_s[j - 1] == u'E'))))
                ++j;
            m_tok.kind = Tok::Number;
            m_tok.text = m_s.mid(m_i, j - m_i);
            // Serves only to check the text; parseComparison() converts it again for the node.
            NumberValue n;
            if (!parseNumber(m_tok.text, n)) {
                m_err = QStringLiteral("bad number \"%1\" at position %2").arg(m_tok.text).arg(m_tok.pos + 1);
                return false;
            }
            m_i = j;
            return true;
        }
        if (isNameChar(c)) {
            qsizetype j = m_i;
            while (j < m_s.size() && isNameChar(m_s[j]))
                ++j;
            m_tok.kind = Tok::Name;
            m_tok.text = m_s.mid(m_i, j - m_i);
            m_i = j;
            return true;
        }
        m_err = QStringLiteral("unexpected \"%1\" at position %2").arg(c).arg(m_tok.pos + 1);
        return false;
    }

    // Quoted text has another token kind, so 'and' in quotes is never taken for the operator.
    bool isKeyword(const char* kw) const
    {
        return m_tok.kind == Tok::Name && m_tok.text.compare(QLatin1String(kw), Qt::CaseInsensitive) == 0;
    }

    // Children are added before their parent, so a node's links point to lower indexes.
    int add(FilterExpr::Node n)
    {
        m_out.m_nodes.push_back(std::move(n));
        return static_cast<int>(m_out.m_nodes.size()) - 1;
    }

    // AND is read one level below, so it binds tighter: A = 1 OR B = 2 AND C = 3 means A = 1 OR (B
    // = 2 AND C = 3).
    int parseOr()
    {
        int left = parseAnd();
        while (left >= 0 && isKeyword("or")) {
            if (!next())
                return -1;
            const int right = parseAnd();
            if (right < 0)
                return -1;
            FilterExpr::Node n;
            n.kind = NodeKind::Or;
            n.left = left;
            n.right = right;
            left = add(std::move(n));
        }
        return left;
    }

    // Chains grow to the left: three terms become And(And(first, second), third), which keeps the
    // tests in written order.
    int parseAnd()
    {
        int left = parseUnary();
        while (left >= 0 && isKeyword("and")) {
            if (!next())
                return -1;
            const int right = parseUnary();
            if (right < 0)
                return -1;
            FilterExpr::Node n;
            n.kind = NodeKind::And;
            n.left = left;
            n.right = right;
            left = add(std::move(n));
        }
        return left;
    }

    // NOT takes just the next unary term, so NOT A = 1 AND B = 2 means (NOT A = 1) AND B = 2.
    int parseUnary()
    {
        // Each NOT and each parenthesis comes through here again, so this limit keeps long nesting
        // from using up the stack while parsing.
        if (++m_depth > 200) {
            m_err = QStringLiteral("expression nested too deeply");
            return -1;
        }
        struct DepthGuard {
            int& d;
            // Lowers the depth on each return below, so only nesting counts and not the number of
            // terms.
            ~DepthGuard() { --d; }
        } guard{m_depth};
        if (isKeyword("not")) {
            if (!next())
                return -1;
            const int inner = parseUnary();
            if (inner < 0)
                return -1;
            FilterExpr::Node n;
            n.kind = NodeKind::Not;
            n.left = inner;
            return add(std::move(n));
        }
        if (m_tok.kind == Tok::LParen) {
            if (!next())
                return -1;
            const int inner = parseOr();
            if (inner < 0)
                return -1;
            if (m_tok.kind != Tok::RParen) {
                m_err = QStringLiteral("\")\" expected at position %1").arg(m_tok.pos + 1);
                return -1;
            }
            if (!next())
                return -1;
            // Parentheses leave no node of their own; the shape of the tree already holds the
            // grouping.
            return inner;
        }
        return parseComparison();
    }

    // Reads a field name followed by IS [NOT] NULL, [NOT] LIKE with a pattern, or an operator with
    // a literal. The field has to come first, so 5 = A is rejected.
    int parseComparison()
    {
        if (m_tok.kind != Tok::Name) {
            m_err = QStringLiteral("field name expected at position %1").arg(m_tok.pos + 1);
            return -1;
        }
        FilterExpr::Node n;
        n.field = m_fieldIndex(m_tok.text);
        if (n.field < 0) {
            m_err = QStringLiteral("unknown field \"%1\"").arg(m_tok.text);
            return -1;
        }
        // Copied into the node, so testing a row needs no access to the field list.
        n.fieldType = m_fields.at(n.field).type;
        n.fieldNumeric = m_fields.at(n.field).isNumeric();
        n.fieldDate = m_fields.at(n.field).isDateTime();
        if (!next())
            return -1;
        if (isKeyword("is")) {
            if (!next())
                return -1;
            n.kind = NodeKind::IsNull;
            if (isKeyword("not")) {
                n.negate = true;
                if (!next())
                    return -1;
            }
            if (!isKeyword("null")) {
                m_err = QStringLiteral("NULL expected at position %1").arg(m_tok.pos + 1);
                return -1;
            }
            if (!next())
                return -1;
            return add(std::move(n));
        }
        if (isKeyword("not")) {
            n.negate = true;
            if (!next())
                return -1;
            // After a field name NOT can only introduce LIKE; other negations go before the name.
            if (!isKeyword("like")) {
                m_err = QStringLiteral("LIKE expected at position %1").arg(m_tok.pos + 1);
                return -1;
            }
        }
        if (isKeyword("like")) {
            if (!next())
                return -1;
            if (m_tok.kind != Tok::Text) {
                m_err = QStringLiteral("quoted pattern expected at position %1").arg(m_tok.pos + 1);
                return -1;
            }
            n.kind = NodeKind::Like;
            // The pattern is folded once here and the value in eval(), which makes LIKE ignore
            // case. Both % and * stand for a run of characters: 'Ab%%cd*' gives the pieces "ab"
            // and "cd", bound at the start but not at the end.
            const QString pat = m_tok.text.toCaseFolded();
            n.anchoredStart = !(pat.startsWith(u'%') || pat.startsWith(u'*'));
            n.anchoredEnd = !(pat.endsWith(u'%') || pat.endsWith(u'*'));
            QString cur;
            for (QChar ch : pat) {
                if (ch == u'%' || ch == u'*') {
                    // Neighbouring wildcards would give an empty piece, so they count as one.
                    if (!cur.isEmpty())
                        n.pieces << cur;
                    cur.clear();
                } else {
                    cur += ch;
                }
            }
            if (!cur.isEmpty())
                n.pieces << cur;
            if (n.pieces.isEmpty())
                n.anchoredStart = n.anchoredEnd = pat.isEmpty(); // '' matches only the empty text
            if (!next())
                return -1;
            return add(std::move(n));
        }
        if (m_tok.kind != Tok::Op) {
            m_err = QStringLiteral("comparison expected at position %1").arg(m_tok.pos + 1);
            return -1;
        }
        const QString op = m_tok.text;
        if (op == QLatin1String("="))
            n.op = CmpOp::Eq;
        else if (op == QLatin1String("<>") || op == QLatin1String("!="))
            n.op = CmpOp::Ne;
        else if (op == QLatin1String("<"))
            n.op = CmpOp::Lt;
        else if (op == QLatin1String(">"))
            n.op = CmpOp::Gt;
        else if (op == QLatin1String("<="))
            n.op = CmpOp::Le;
        else
            n.op = CmpOp::Ge;
        if (!next())
            return -1;
        n.kind = NodeKind::Compare;
        switch (m_tok.kind) {
        case Tok::Text:
            n.lit = LitKind::Text;
            break;
        case Tok::Number:
            n.lit = LitKind::Number;
            break;
        case Tok::Date:
            n.lit = LitKind::Date;
            break;
        case Tok::Name:
            // The three words are the only names allowed as a value, so a comparison of two fields
            // ends in the error below.
            if (isKeyword("null")) {
                n.lit = LitKind::Null;
                break;
            }
            if (isKeyword("true") || isKeyword("false")) {
                n.lit = LitKind::Boolean;
                break;
            }
            [[fallthrough]];
        default:
            m_err = QStringLiteral("value expected at position %1").arg(m_tok.pos + 1);
            return -1;
        }
        // Null has no order, and eval() relies on meeting just these two operators with it.
        if (n.lit == LitKind::Null && n.op != CmpOp::Eq && n.op != CmpOp::Ne) {
            m_err = QStringLiteral("NULL compares only with = or <>");
            return -1;
        }
        n.text = m_tok.text;
        n.folded = n.text.toCaseFolded();
        // The literal is prepared in each form it can take, because the cell's type is known only
        // per row: the text '10' can then match a numeric cell by value.
        n.numOk = parseNumber(n.text, n.num);
        if (n.lit == LitKind::Date || n.lit == LitKind::Text) {
            n.date = parseDateText(n.text);
            n.dateOk = n.date.isValid();
            // A # literal must be a date, while quoted text that is none simply stays text.
            if (n.lit == LitKind::Date && !n.dateOk) {
                m_err = QStringLiteral("bad date #%1#").arg(n.text);
                return -1;
            }
        }
        if (n.lit == LitKind::Boolean || n.lit == LitKind::Text) {
            if (n.folded == QLatin1String("true")) {
                n.boolOk = true;
                n.boolValue = true;
            } else if (n.folded == QLatin1String("false")) {
                n.boolOk = true;
            }
        }
        // A number also serves as a boolean, 0 as false and others as true, so a boolean cell can
        // be compared with 1 or 0.
        if (n.numOk && !n.boolOk) {
            n.boolOk = true;
            n.boolValue = n.num.d != 0;
        }
        if (!next())
            return -1;
        return add(std::move(n));
    }
};

// Returns null when the text does not parse, with the reason in error if that was given.
std::shared_ptr<const FilterExpr> FilterExpr::parse(const QString& text, const QList<TFieldDef>& fields,
                                                    const std::function<int(const QString&)>& fieldIndex,
                                                    QString* error)
{
    auto expr = std::make_shared<FilterExpr>();
    FilterParser p(text, fields, fieldIndex, *expr);
    if (!p.run(error))
        return nullptr;
    return expr;
}

// An expression without a root accepts each row.
bool FilterExpr::matches(const void* data, int row, CellOf cellOf) const
{
    return m_root < 0 || eval(m_root, Row{data, row, cellOf});
}

// Works with plain true and false, not with SQL's unknown. On a Null cell both F = 5 and F <> 5
// are false, but NOT (F = 5) is true, because Not just reverses the answer below it.
bool FilterExpr::eval(int idx, const Row& row) const
{
    const Node& n = m_nodes[static_cast<size_t>(idx)];
    switch (n.kind) {
    case NodeKind::And:
        return eval(n.left, row) && eval(n.right, row);
    case NodeKind::Or:
        return eval(n.left, row) || eval(n.right, row);
    case NodeKind::Not:
        return !eval(n.left, row);
    case NodeKind::IsNull:
        // The inequality acts as an exclusive or, so negate reverses the test for IS NOT NULL.
        return isNull(row.at(n.field)) != n.negate;
    case NodeKind::Like: {
        const QVariant v = row.at(n.field);
        // Comes before negate is applied, so a Null cell fails NOT LIKE as well.
        if (isNull(v))
            return false;
        return likeMatch(toText(v).toCaseFolded(), n) != n.negate;
    }
    case NodeKind::Compare:
        break;
    }
    const QVariant v = row.at(n.field);
    const bool vn = isNull(v);
    // "= NULL" holds for Null cells and "<> NULL" for the others. This has to come before the next
    // test, which rejects Null cells.
    if (n.lit == LitKind::Null)
        return (n.op == CmpOp::Eq) == vn;
    if (vn)
        return false;
    const int t = v.typeId();
    // False sorts before true, as 0 before 1. A literal without a boolean form falls through to
    // the comparisons below.
    if (t == QMetaType::Bool || n.fieldType == TFieldType::Boolean) {
        if (n.boolOk && t == QMetaType::Bool)
            return cmpResult(int(v.toBool()) - int(n.boolValue), n.op);
    }
    // The second condition covers numeric fields whose cells arrive as text: "10.50" equals 10.5
    // there. In a text field the cell "010" does not equal 10, because it is compared as text. If
    // either side does not convert, the next comparisons get their turn.
    if (isNumeric(v) || (n.lit == LitKind::Number && n.fieldNumeric)) {
        NumberValue x;
        if (n.numOk && numberOf(v, x))
            return cmpResult(compareNumbers(x, n.num), n.op);
    }
    if (t == QMetaType::QDateTime || t == QMetaType::QDate || t == QMetaType::QTime || n.fieldDate) {
        const QDateTime dv = valueDate(v);
        if (n.dateOk && dv.isValid())
            return cmpResult(dv < n.date ? -1 : (n.date < dv ? 1 : 0), n.op);
    }
    // The last resort when no typed comparison applied; it ignores case and uses the literal as
    // written.
    return cmpResult(QString::compare(toText(v), n.text, Qt::CaseInsensitive), n.op);
}

// Reads "Name DESC, [Unit Price]" into two keys, the first descending and the second ascending. On
// failure keys may already hold the items before the bad one, so they count only when the result
// is true.
bool parseSortText(const QString& text, const std::function<int(const QString&)>& fieldIndex,
                   std::vector<SortKey>& keys, QString* error)
{
    keys.clear();
    const QStringList parts = text.split(QLatin1Char(','));
    for (const QString& raw : parts) {
        QString part = raw.trimmed();
        if (part.isEmpty()) {
            // Blank text as a whole means no sorting and succeeds, while an empty item in a list,
            // as in "A,,B", is an error.
            if (parts.size() == 1)
                return true;
            if (error)
                *error = QStringLiteral("Bad sort: empty item in \"%1\"").arg(text);
            return false;
        }
        QString name;
        QString rest;
        // Brackets allow spaces in the name; without them the first space ends it and the rest is
        // taken as the direction.
        if (part.startsWith(QLatin1Char('['))) {
            const qsizetype end = part.indexOf(QLatin1Char(']'));
            if (end < 0) {
                if (error)
                    *error = QStringLiteral("Bad sort: unterminated field name in \"%1\"").arg(part);
                return false;
            }
            name = part.mid(1, end - 1);
            rest = part.mid(end + 1).trimmed();
        } else {
            qsizetype sp = -1;
            for (qsizetype i = 0; i < part.size() && sp < 0; ++i)
                if (part[i].isSpace())
                    sp = i;
            name = sp < 0 ? part : part.left(sp);
            rest = sp < 0 ? QString() : part.mid(sp).trimmed();
        }
        SortKey k;
        k.field = fieldIndex(name);
        if (k.field < 0) {
            if (error)
                *error = QStringLiteral("Bad sort: unknown field \"%1\"").arg(name);
            return false;
        }
        // A missing direction means ascending.
        if (rest.isEmpty() || rest.compare(QLatin1String("ASC"), Qt::CaseInsensitive) == 0) {
            k.desc = false;
        } else if (rest.compare(QLatin1String("DESC"), Qt::CaseInsensitive) == 0) {
            k.desc = true;
        } else {
            if (error)
                *error = QStringLiteral("Bad sort: \"%1\" is not ASC or DESC").arg(rest);
            return false;
        }
        keys.push_back(k);
    }
    return true;
}

} // namespace cf
