#pragma once
// Filter expressions of recordsets (internal to cfdata).
//
//   expr    := and { OR and }          and := unary { AND unary }
//   unary   := NOT unary | '(' expr ')' | field cmp
//   cmp     := ('=' | '<>' | '!=' | '<' | '>' | '<=' | '>=') value
//            | [NOT] LIKE 'pattern' | IS [NOT] NULL
//   value   := 'text' (two quotes for one) | number | #date# | NULL | TRUE | FALSE
//   field   := name | [name with blanks]
// Keywords ignore case. Texts compare ignoring case; LIKE takes % or * for any run of characters.
// Numbers compare as numbers when the field holds numbers; dates by value.
#include <cfdata/fielddef.h>

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <vector>

namespace cf {

class FilterExpr {
public:
    static std::shared_ptr<const FilterExpr> parse(const QString& text, const QList<TFieldDef>& fields,
                                                   const std::function<int(const QString&)>& fieldIndex,
                                                   QString* error);
    // cellOf(data, row, field) answers the row's value of a field.
    using CellOf = QVariant (*)(const void* data, int row, int field);
    bool matches(const void* data, int row, CellOf cellOf) const;

    struct Node;
    ~FilterExpr();
    FilterExpr();

private:
    std::vector<Node> m_nodes;
    int m_root = -1;
    struct Row {
        const void* data;
        int row;
        CellOf cellOf;
        QVariant at(int field) const { return cellOf(data, row, field); }
    };
    bool eval(int node, const Row& row) const;
    friend class FilterParser;
};

// Parses "F ASC, G DESC" into field indexes; false with *error on an unknown field or a bad word.
struct SortKey {
    int field = -1;
    bool desc = false;
};
bool parseSortText(const QString& text, const std::function<int(const QString&)>& fieldIndex,
                   std::vector<SortKey>& keys, QString* error);

} // namespace cf
