#pragma once
#include <cfdata/cfdata_export.h>

#include <QString>

enum class TFieldType {
    Unknown,
    SmallInt,
    Integer,
    LargeInt,
    Word,
    AutoInc,
    Float,
    Currency,
    BCD,
    FMTBcd,
    Boolean,
    String,     // 8-bit text
    WideString, // UTF-16 text
    Date,
    Time,
    DateTime,
};

struct CFDATA_EXPORT TFieldDef {
    QString name;
    TFieldType type = TFieldType::WideString;
    int size = 0;      // characters for texts, 0 when unknown
    int precision = 0; // numeric digits for BCD / FMTBcd
    int scale = 0;     // decimals for BCD / FMTBcd
    bool nullable = true;
    bool hidden = false; // rs:hidden in the rowset schema

    bool isNumeric() const;  // small/large integer, integer, word, auto-increment, float, currency, BCD, FMTBcd
    bool isTextual() const;  // String, WideString
    bool isDateTime() const; // Date, Time, DateTime
};
