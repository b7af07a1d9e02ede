/*
 * Sorts field types into numeric, textual and date-time groups that do not overlap; a type outside
 * a group answers false. The filter parser stores the numeric and date-time answers to choose how
 * values compare.
 */
#include <cfdata/fielddef.h>

bool TFieldDef::isNumeric() const
{
    switch (type) {
    case TFieldType::SmallInt:
    case TFieldType::Integer:
    case TFieldType::LargeInt:
    case TFieldType::Word:
    case TFieldType::AutoInc:
    case TFieldType::Float:
    case TFieldType::Currency:
    case TFieldType::BCD:
    case TFieldType::FMTBcd:
        return true;
    default:
        return false;
    }
}

bool TFieldDef::isTextual() const
{
    return type == TFieldType::String || type == TFieldType::WideString;
}

bool TFieldDef::isDateTime() const
{
    return type == TFieldType::Date || type == TFieldType::Time || type == TFieldType::DateTime;
}
